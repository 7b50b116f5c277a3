// Starts a program and measures, from the outside:
//   - the time from exec until the X screen first changes (the window's
//     first pixels),
//   - the time from exec until the X screen shows every wanted colour,
//   - the PSS of the whole process tree a few seconds after that,
//   - the CPU time the tree uses in two consecutive idle windows afterwards
//     (the first still holds the tail of start-up, the second is the steady
//     state).
// Prints one JSON line. The probe makes itself a child subreaper, so the tree
// is everything the program started, re-parented children included; this
// works where cgroup v2 is not mounted (or its cpu.stat is not usable) too.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct WantedColour {
    int r, g, b;
    long min_pixels;
};

using Clock = std::chrono::steady_clock;

// The probe makes itself a child subreaper, so processes that the program
// re-parents (browsers do) stay below it and are counted and killed with it.
std::vector<int> descendants(int root) {
    std::vector<int> all;
    std::vector<int> frontier{root};
    while (!frontier.empty()) {
        int pid = frontier.back();
        frontier.pop_back();
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        for (int child; in >> child;) {
            all.push_back(child);
            frontier.push_back(child);
        }
    }
    return all;
}

double pss_megabytes(const std::vector<int>& pids) {
    long total_kb = 0;
    for (int pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Pss:", 0) == 0)
                total_kb += std::atol(line.c_str() + 4);
    }
    return total_kb / 1024.0;
}

// User and system time of the live processes, in seconds.
double cpu_seconds(const std::vector<int>& pids) {
    double ticks = 0;
    for (int pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int index = 3; fields >> field; ++index)
            if (index == 14 || index == 15)
                ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Every second pixel of every second row of the screen.
std::vector<unsigned long> sample_screen(Display* display) {
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    if (!image)
        return pixels;
    pixels.reserve(std::size_t(attributes.width / 2 + 1) * std::size_t(attributes.height / 2 + 1));
    for (int y = 0; y < attributes.height; y += 2)
        for (int x = 0; x < attributes.width; x += 2)
            pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
}

// The window's first pixels: a block of the screen the size of a small
// window has changed from what it showed before the program started.
bool screen_changed(const std::vector<unsigned long>& before, const std::vector<unsigned long>& now) {
    if (before.size() != now.size())
        return false;
    long changed = 0;
    for (std::size_t k = 0; k < now.size(); ++k)
        changed += before[k] != now[k];
    return changed * 4 >= 100 * 100;
}

bool colours_on_screen(const std::vector<unsigned long>& pixels, const std::vector<WantedColour>& wanted,
                       int tolerance) {
    if (pixels.empty())
        return false;
    std::vector<long> counts(wanted.size(), 0);
    for (unsigned long pixel : pixels) {
        int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (std::abs(r - wanted[i].r) <= tolerance && std::abs(g - wanted[i].g) <= tolerance &&
                std::abs(b - wanted[i].b) <= tolerance)
                ++counts[i];
    }
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (counts[i] * 4 < wanted[i].min_pixels)
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<WantedColour> wanted;
    double settle = 5, idle = 30, limit = 60;
    int tolerance = 6;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--colour" && i + 1 < argc) {
            // RRGGBB:min_pixels
            std::string spec = argv[++i];
            unsigned rgb = std::stoul(spec.substr(0, 6), nullptr, 16);
            wanted.push_back(
                {int(rgb >> 16), int((rgb >> 8) & 0xff), int(rgb & 0xff), std::stol(spec.substr(7))});
        } else if (arg == "--settle" && i + 1 < argc) {
            settle = std::stod(argv[++i]);
        } else if (arg == "--idle" && i + 1 < argc) {
            idle = std::stod(argv[++i]);
        } else if (arg == "--limit" && i + 1 < argc) {
            limit = std::stod(argv[++i]);
        } else if (arg == "--tolerance" && i + 1 < argc) {
            tolerance = std::stoi(argv[++i]);
        }
    }
    if (i >= argc || wanted.empty()) {
        std::fprintf(stderr,
                     "usage: paint_probe --colour RRGGBB:N ... [--settle S] [--idle S] -- command...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "paint_probe: cannot open display\n");
        return 2;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::vector<unsigned long> before_start = sample_screen(display);
    auto started = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[i], argv + i);
        _exit(127);
    }

    double first_pixels = -1, paint = -1;
    while (std::chrono::duration<double>(Clock::now() - started).count() < limit) {
        auto sampled_at = Clock::now();
        auto pixels = sample_screen(display);
        double elapsed = std::chrono::duration<double>(sampled_at - started).count();
        if (first_pixels < 0 && screen_changed(before_start, pixels))
            first_pixels = elapsed;
        if (colours_on_screen(pixels, wanted, tolerance)) {
            paint = elapsed;
            if (first_pixels < 0)
                first_pixels = elapsed;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double pss = -1, cpu = -1, steady_cpu = -1;
    if (paint >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        pss = pss_megabytes(descendants(getpid()));
        // CPU seconds of the processes that live through a window; those that
        // ended during it are not counted (an idle app starts and ends none).
        auto idle_window = [&] {
            auto pids = descendants(getpid());
            std::vector<double> before;
            for (int pid : pids)
                before.push_back(cpu_seconds({pid}));
            std::this_thread::sleep_for(std::chrono::duration<double>(idle));
            double used = 0;
            for (std::size_t k = 0; k < pids.size(); ++k)
                if (kill(pids[k], 0) == 0)
                    used += cpu_seconds({pids[k]}) - before[k];
            return used;
        };
        if (idle > 0) {
            cpu = idle_window();
            steady_cpu = idle_window();
        }
    }
    // Every process of the tree is gone before the probe reports, so the next
    // run starts on a machine this one no longer uses. A process forked while
    // the others were being killed is caught by the next pass.
    for (;;) {
        auto pids = descendants(getpid());
        for (int pid : pids)
            kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (pids.empty() && waitpid(-1, nullptr, WNOHANG) < 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(display);
    // The start as a CLOCK_MONOTONIC time, so that a program's own trace
    // records can be placed on the same time line.
    double exec_at = std::chrono::duration<double>(started.time_since_epoch()).count();
    std::printf("{\"exec_at\": %.6f, \"first_pixels_s\": %.3f, \"paint_s\": %.3f, \"pss_mb\": %.1f, "
                "\"idle_cpu_s\": %.3f, \"steady_idle_cpu_s\": %.3f}\n",
                exec_at, first_pixels, paint, pss, cpu, steady_cpu);
    return paint >= 0 ? 0 : 1;
}
