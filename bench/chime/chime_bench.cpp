// One run of one chime player: prints a JSON line with
//   exec_to_main_ms   exec → main, from BENCH_T0 (CLOCK_MONOTONIC ns set by the driver)
//   idle_*            RSS/PSS once the application object exists, before any play
//   first_play_ms     the first play() on the calling (UI) thread, loading included
//   second_play_ms    a later play() once the first sound is over
//   after_*           RSS/PSS/USS 1 s after the first play
//   ui_gap_ms         the longest the event loop stalled in the second after the first play
//                     (work a player defers to the UI thread, beyond the call itself)
//   *_libs            shared objects mapped
#include <QApplication>
#include <QFile>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#if defined(VARIANT_CANBERRA_LINKED) || defined(VARIANT_CANBERRA_DLOPEN)
#include <canberra.h>
#endif
#ifdef VARIANT_SHELL
#include "ports/chime.h"

#include <memory>
#endif

namespace {

// Reads the clock BENCH_T0 is taken from, so the two can be subtracted.
double now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Sizes are in KiB; threads and libs are counts. A value not found in /proc stays 0.
struct Memory {
    long rss_kib = 0, pss_kib = 0, uss_kib = 0, threads = 0, libs = 0;
};

// Reads three /proc files of this process. USS is summed from the private clean and private dirty
// pages.
Memory memory()
{
    Memory m;
    std::ifstream rollup("/proc/self/smaps_rollup");
    // After "Rss: 5120 kB" gives 5120, the next token is "kB"; it matches no key, so the last
    // branch drops the rest of that line.
    for (std::string key; rollup >> key;) {
        long value = 0;
        if (key == "Rss:" && rollup >> value)
            m.rss_kib = value;
        else if (key == "Pss:" && rollup >> value)
            m.pss_kib = value;
        else if ((key == "Private_Clean:" || key == "Private_Dirty:") && rollup >> value)
            m.uss_kib += value;
        else
            rollup.ignore(1 << 12, '\n');
    }
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;) {
        if (key == "Threads:")
            status >> m.threads;
        // Skips to the line end, so the next token read is a key again.
        status.ignore(1 << 12, '\n');
    }
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> libs;
    // A library is mapped in several segments, one line each; the set keeps its path once.
    // Anonymous mappings have no slash and are skipped.
    for (std::string line; std::getline(maps, line);)
        if (auto at = line.find('/'); at != std::string::npos && line.find(".so", at) != std::string::npos)
            libs.insert(line.substr(at));
    m.libs = static_cast<long>(libs.size());
    return m;
}

// Goes into the JSON line; stays "ok" unless play() or finish() puts an error here.
std::string result = "ok";

#if defined(VARIANT_QT_LINKED) || defined(VARIANT_QT_MODULE)
extern "C" void* bench_qt_chime_create();
extern "C" void bench_qt_chime_play(void*);
extern "C" int bench_qt_chime_status(void*);
// Filled by the first play(), so the linked and the dlopen variant share the calls below.
void* (*qt_create)() = nullptr;
void (*qt_play)(void*) = nullptr;
int (*qt_status)(void*) = nullptr;
void* effect = nullptr;

// The first call also loads and creates the effect, so first_play_ms includes that; a later call
// finds it set and only plays.
void play()
{
    if (!effect) {
#ifdef VARIANT_QT_MODULE
        // RTLD_NOW binds the symbols here, inside the timed call, not at their first use.
        void* module = dlopen(QT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            result = dlerror();
            return;
        }
        qt_create = reinterpret_cast<void* (*)()>(dlsym(module, "bench_qt_chime_create"));
        qt_play = reinterpret_cast<void (*)(void*)>(dlsym(module, "bench_qt_chime_play"));
        qt_status = reinterpret_cast<int (*)(void*)>(dlsym(module, "bench_qt_chime_status"));
#else
        qt_create = bench_qt_chime_create;
        qt_play = bench_qt_chime_play;
        qt_status = bench_qt_chime_status;
#endif
        effect = qt_create();
    }
    qt_play(effect);
}

// Status 2 is ready. With no effect, the dlopen error already in the result is kept.
void finish()
{
    if (effect && qt_status(effect) != 2)
        result = "QSoundEffect status " + std::to_string(qt_status(effect));
}
#elif defined(VARIANT_CANBERRA_LINKED) || defined(VARIANT_CANBERRA_DLOPEN)
int (*create)(ca_context**) = nullptr;
int (*play_fn)(ca_context*, uint32_t, ...) = nullptr;
const char* (*strerror_fn)(int) = nullptr;
ca_context* context = nullptr;
std::string path;

// The first call resolves the library, writes the sound file and creates the context; later calls
// reuse the context and path.
void play()
{
    if (!context) {
#ifdef VARIANT_CANBERRA_DLOPEN
        void* lib = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            result = dlerror();
            return;
        }
        create = reinterpret_cast<decltype(create)>(dlsym(lib, "ca_context_create"));
        play_fn = reinterpret_cast<decltype(play_fn)>(dlsym(lib, "ca_context_play"));
        strerror_fn = reinterpret_cast<decltype(strerror_fn)>(dlsym(lib, "ca_strerror"));
#else
        create = ca_context_create;
        play_fn = ca_context_play;
        strerror_fn = ca_strerror;
#endif
        // libcanberra plays files only: the embedded bytes go to a private file once.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        path = std::string(runtime ? runtime : "/tmp") + "/bench-chime.wav";
        QFile in(QStringLiteral(":/sounds/notification.wav"));
        in.open(QIODevice::ReadOnly);
        const QByteArray bytes = in.readAll();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is played.
        std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
        if (int e = create(&context); e != 0) {
            result = strerror_fn(e);
            return;
        }
    }
    if (int e = play_fn(context, 0, CA_PROP_MEDIA_FILENAME, path.c_str(), nullptr); e != 0)
        result = strerror_fn(e);
}

void finish() { }
#elif defined(VARIANT_SHELL)
std::unique_ptr<quillmere::platform::Chime> chime;

void play()
{
    if (!chime)
        chime = quillmere::platform::make_chime();
    chime->play();
}

// Destroys the chime while the QApplication still exists; left to static destruction, it would
// outlive it.
void finish()
{
    chime.reset();
}
#else
// With no player, the run measures the bench's own cost.
void play() { }
void finish() { }
#endif

} // namespace

int main(int argc, char** argv)
{
    const double entered = now_ms();
    const char* t0 = std::getenv("BENCH_T0");
    // BENCH_T0 is in ns: 5000000000 is 5000 ms, so entering main at 5012.5 gives 12.5. Without it
    // the figure is -1.
    const double exec_to_main = t0 ? entered - std::atof(t0) / 1e6 : -1;
    QApplication app(argc, argv);
    const Memory idle = memory();

    double first = 0, second = 0, gap = 0, last_tick = 0;
    Memory after;
    QTimer ticker;
    ticker.setInterval(1);
    ticker.setTimerType(Qt::PreciseTimer);
    // Keeps the longest time between two ticks: ticks at 10, 11 and 48 ms give 37. An idle loop
    // still shows about the 1 ms interval.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double t = now_ms();
        gap = std::max(gap, t - last_tick);
        last_tick = t;
    });
    QTimer::singleShot(100, [&] {
        const double start = now_ms();
        play();
        first = now_ms() - start;
        // Set after play() returns, so the gap leaves out the call itself, which first_play_ms
        // already covers.
        last_tick = now_ms();
        ticker.start();
    });
    // Due 1 s after the first play was due, not after it returned: a play blocking for 300 ms
    // leaves 700 ms of ticks. The ticker stops first, so reading /proc does not count as a stall.
    QTimer::singleShot(1100, [&] {
        ticker.stop();
        after = memory();
    });
    // Comes after the memory reading, so the second play cannot add to it.
    QTimer::singleShot(1150, [&] {
        const double start = now_ms();
        play();
        second = now_ms() - start;
    });
    QTimer::singleShot(2000, [&] {
        finish();
        app.quit();
    });
    app.exec();

    std::printf("{\"variant\": \"%s\", \"exec_to_main_ms\": %.2f, \"first_play_ms\": %.2f, "
                "\"second_play_ms\": %.2f, \"ui_gap_ms\": %.2f, \"result\": \"%s\"",
        VARIANT_NAME, exec_to_main, first, second, gap, result.c_str());
    for (const auto& [name, m] : {std::pair{"idle", idle}, std::pair{"after", after}})
        std::printf(", \"%s_rss_kib\": %ld, \"%s_pss_kib\": %ld, \"%s_uss_kib\": %ld, \"%s_threads\": %ld, "
                    "\"%s_libs\": %ld",
            name, m.rss_kib, name, m.pss_kib, name, m.uss_kib, name, m.threads, name, m.libs);
    std::printf("}\n");
    return 0;
}
