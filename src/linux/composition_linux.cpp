#include "qt/system_parts.h"

#include "ports/log.h"
#include "shared/software_renderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

#include <optional>
#include <string>

namespace quillmere::platform {
namespace {

// The renderer of the desktop's OpenGL, as the windows would get it; none without OpenGL.
std::optional<std::string> gl_renderer()
{
    // Made with the application (shared contexts are on), so asking costs no driver load.
    auto* context = QOpenGLContext::globalShareContext();
    QOpenGLContext own;
    if (!context) {
        if (!own.create())
            return std::nullopt;
        context = &own;
    }
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface))
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
    std::optional<std::string> renderer = text ? std::optional<std::string>(text) : std::nullopt;
    context->doneCurrent();
    return renderer;
}

} // namespace

void choose_composition()
{
    // Qt's own variables are the user's way to choose; they stand.
    for (const char* variable : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QMLSCENE_DEVICE"}) {
        if (qEnvironmentVariableIsSet(variable)) {
            log::debug(log::target::lib, "composition: as {} asks", variable);
            return;
        }
    }
    const auto renderer = gl_renderer();
    if (renderer && !software_renderer(*renderer)) {
        log::debug(log::target::lib, "composition: OpenGL ({})", *renderer);
        return;
    }
    // OpenGL on the CPU would compile the composition's shaders at the first paint (a few
    // hundred ms before the page's first request can leave) and redraw every frame through
    // them; the engine then renders in software anyway. Its frames are put on screen as
    // images instead.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    log::info(log::target::lib, "composition: software ({})",
        renderer ? "OpenGL draws on the CPU here: " + *renderer : std::string("no OpenGL here"));
}

} // namespace quillmere::platform
