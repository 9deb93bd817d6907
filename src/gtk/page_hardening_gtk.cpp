#include "gtk/page_hardening_gtk.h"

#include "ports/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace quillmere::platform {
namespace {

constexpr const char* kPdfViewerFeature = "PDFJSViewer";

bool is_pdf(std::string_view mime)
{
    static constexpr std::array<std::string_view, 3> kTypes = {"application/pdf", "application/x-pdf", "text/pdf"};
    return std::find(kTypes.begin(), kTypes.end(), mime) != kTypes.end();
}

} // namespace

void harden_page_settings(WebKitSettings* settings)
{
    webkit_settings_set_enable_webgl(settings, FALSE);
    auto* features = webkit_settings_get_all_features();
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        auto* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), kPdfViewerFeature) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
            found = true;
        }
    }
    webkit_feature_list_unref(features);
    // The answer policy refuses PDFs all the same; without the switch the engine would still
    // call them showable.
    if (!found)
        log::warn(log::target::lib, "this WebKit has no switch for its PDF viewer");
}

const char* navigator_script()
{
    // Objects of the engine's own prototypes, so the page sees the types it expects.
    return R"js((() => {
  const none = (proto) => Object.freeze(Object.create(proto, {
    length: {value: 0}, item: {value: () => null}, namedItem: {value: () => null}, refresh: {value: () => {}},
    [Symbol.iterator]: {value: function* () {}}}));
  const plugins = none(PluginArray.prototype), mimeTypes = none(MimeTypeArray.prototype);
  const getter = (get) => ({get, configurable: true, enumerable: true});
  Object.defineProperties(Navigator.prototype, {
    pdfViewerEnabled: getter(() => false), plugins: getter(() => plugins), mimeTypes: getter(() => mimeTypes)});
})();)js";
}

AnswerChoice answer_choice(bool top_frame, bool attachment, bool engine_shows, std::string_view mime)
{
    if (attachment)
        return AnswerChoice::Download;
    if (is_pdf(mime))
        return top_frame ? AnswerChoice::Download : AnswerChoice::Placeholder;
    return engine_shows ? AnswerChoice::Engine : AnswerChoice::Download;
}

std::string placeholder_script(const std::string& url)
{
    // The frame is still on its first, empty document: no script of the PDF's origin ever ran
    // there. A data: document has an opaque origin, so the page cannot reach into it.
    return "(() => { const url = " + nlohmann::json(url).dump() + R"js(;
  const attribute = url.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
  const html = '<!doctype html><meta charset="utf-8"><style>body{font:14px sans-serif;color:#444;margin:16px}</style>'
    + '<p>This PDF is not shown here. <a href="' + attribute + '" target="_top">Open</a></p>';
  const placeholder = 'data:text/html;charset=utf-8,' + encodeURIComponent(html);
  const bare = (href) => href.split('#')[0];
  const visit = (doc) => {
    for (const frame of doc.querySelectorAll('iframe, frame')) {
      let inner = null;
      try { inner = frame.contentDocument; } catch (e) { }
      if (!inner)
        continue;
      if (bare(frame.src) === bare(url) && inner.URL === 'about:blank')
        frame.contentWindow.location.replace(placeholder);
      else
        visit(inner);
    }
  };
  visit(document);
})();)js";
}

} // namespace quillmere::platform
