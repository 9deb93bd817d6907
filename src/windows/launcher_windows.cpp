#include "qt/system_parts.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <shobjidl.h>
#include <windows.h>

namespace quillmere::platform {
namespace {

QWidget* main_window()
{
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("main"))
            return widget;
    return nullptr;
}

// Runs `action` with the taskbar's interface for the main window's button, when both exist.
template <class Action> void with_taskbar(Action action)
{
    auto* main = main_window();
    if (!main)
        return;
    ITaskbarList3* taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&taskbar))))
        return;
    if (SUCCEEDED(taskbar->HrInit()))
        action(*taskbar, reinterpret_cast<HWND>(main->winId()));
    taskbar->Release();
}

// The red dot over the main window's taskbar button (the number is in the tray), and the
// button's progress bar while files download.
class TaskbarButton final : public Launcher {
public:
    void show_waiting(std::uint32_t count) override
    {
        with_taskbar([count](ITaskbarList3& taskbar, HWND window) {
            HICON dot = count ? QImage(QStringLiteral(":/icons/badge-dot.png")).toHICON() : nullptr;
            taskbar.SetOverlayIcon(window, dot, L"");
            if (dot)
                DestroyIcon(dot);
        });
    }

    void show_progress(std::optional<double> fraction) override
    {
        with_taskbar([fraction](ITaskbarList3& taskbar, HWND window) {
            if (!fraction) {
                taskbar.SetProgressState(window, TBPF_NOPROGRESS);
                return;
            }
            taskbar.SetProgressState(window, TBPF_NORMAL);
            taskbar.SetProgressValue(window, static_cast<ULONGLONG>(*fraction * 1000), 1000);
        });
    }
};

} // namespace

std::unique_ptr<Launcher> make_launcher(std::string)
{
    return std::make_unique<TaskbarButton>();
}

} // namespace quillmere::platform
