#pragma once
// What a page reaches of WebKitGTK, kept as small as on the Qt build: no WebGL, no PDF reader.
// WebKit parses a PDF in the page's process with its built-in PDF.js viewer, and keeps telling
// pages it has one even with the viewer off, so the shell also decides itself what becomes of
// a PDF or any other answer the engine cannot show, and tells pages the truth.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace quillmere::platform {

// Turns off what no page of the shell gets: WebGL and the built-in PDF viewer.
void harden_page_settings(WebKitSettings* settings);

// For the main world of every frame, at document start: navigator.pdfViewerEnabled is false
// and navigator.plugins and navigator.mimeTypes are empty, as they are on the Qt build.
[[nodiscard]] const char* navigator_script();

// What becomes of an answer a frame's navigation got.
enum class AnswerChoice {
    Engine, // the engine shows it
    Download,
    // A PDF in a frame: refused, and the frame shows a placeholder instead, as Chromium's
    // frames do without a PDF viewer (the top frame downloads a PDF).
    Placeholder,
};

// `attachment`: the answer says Content-Disposition: attachment; `engine_shows`: WebKit can
// show its MIME type itself.
[[nodiscard]] AnswerChoice answer_choice(bool top_frame, bool attachment, bool engine_shows, std::string_view mime);

// The isolated world the placeholder is put in from.
inline constexpr const char* kPlaceholderWorld = "quillmere-frames";

// For the top frame's document in kPlaceholderWorld: every frame that the page (or a frame of
// its origin, at any depth) pointed at `url` and that the refused answer left empty shows a
// placeholder of an opaque origin instead, with a link that opens the document in the top
// frame. Frames inside a frame of another origin cannot be reached from there: they stay empty.
[[nodiscard]] std::string placeholder_script(const std::string& url);

} // namespace quillmere::platform
