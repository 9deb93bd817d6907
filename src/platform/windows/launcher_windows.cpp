/*
 * Puts a dot on the main window's taskbar button while the count is above zero. Each call finds
 * the window and creates the taskbar object afresh, so no state is kept between calls.
 */
#include "platform/launcher.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <shobjidl.h>
#include <windows.h>

namespace quillmere::platform {
namespace {

// The red dot over the main window's taskbar button; the number is in the tray.
class TaskbarOverlay final : public Launcher {
public:
    void show_waiting(std::uint32_t count) override
    {
        QWidget* main = nullptr;
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("main"))
                main = widget;
        if (!main)
            return;
        ITaskbarList3* taskbar = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&taskbar))))
            return;
        if (SUCCEEDED(taskbar->HrInit())) {
            // A null icon removes the overlay, so 0 clears the mark, while 1 and 50 show the same
            // dot.
            HICON dot = count ? QImage(QStringLiteral(":/icons/badge-dot.png")).toHICON() : nullptr;
            taskbar->SetOverlayIcon(reinterpret_cast<HWND>(main->winId()), dot, L"");
            // The caller owns the handle from toHICON; without this each update would leak one.
            if (dot)
                DestroyIcon(dot);
        }
        taskbar->Release();
    }
};

} // namespace

std::unique_ptr<Launcher> make_launcher(std::string)
{
    return std::make_unique<TaskbarOverlay>();
}

} // namespace quillmere::platform
