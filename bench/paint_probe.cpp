// Starts a program and measures, from the outside:
//   - the time from exec until the X screen shows every wanted colour,
//   - the PSS of the whole process tree a few seconds after that,
//   - the CPU time the tree uses while idling afterwards.
// Prints one JSON line. The probe makes itself a child subreaper, so the tree
// is everything the program started, re-parented children included; this
// works where cgroup v2 is not mounted (or its cpu.stat is not usable) too.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <algorithm>
#include <iterator>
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

bool colours_on_screen(Display* display, const std::vector<WantedColour>& wanted, int tolerance) {
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    std::vector<long> counts(wanted.size(), 0);
    for (int y = 0; y < attributes.height; y += 2)
        for (int x = 0; x < attributes.width; x += 2) {
            unsigned long pixel = XGetPixel(image, x, y);
            int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            for (std::size_t i = 0; i < wanted.size(); ++i)
                if (std::abs(r - wanted[i].r) <= tolerance && std::abs(g - wanted[i].g) <= tolerance &&
                    std::abs(b - wanted[i].b) <= tolerance)
                    ++counts[i];
        }
    XDestroyImage(image);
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
            wanted.push_back({int(rgb >> 16), int((rgb >> 8) & 0xff), int(rgb & 0xff), std::stol(spec.substr(7))});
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
        std::fprintf(stderr, "usage: paint_probe --colour RRGGBB:N ... [--settle S] [--idle S] -- command...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "paint_probe: cannot open display\n");
        return 2;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    auto started = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[i], argv + i);
        _exit(127);
    }

    double paint = -1;
    while (std::chrono::duration<double>(Clock::now() - started).count() < limit) {
        if (colours_on_screen(display, wanted, tolerance)) {
            paint = std::chrono::duration<double>(Clock::now() - started).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double pss = -1, cpu = -1;
    if (paint >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        pss = pss_megabytes(descendants(getpid()));
        auto before_pids = descendants(getpid());
        std::vector<double> before;
        for (int pid : before_pids)
            before.push_back(cpu_seconds({pid}));
        std::this_thread::sleep_for(std::chrono::duration<double>(idle));
        // Processes that ended during the idle window are not counted; an
        // idle app starts and ends none.
        cpu = 0;
        for (std::size_t k = 0; k < before_pids.size(); ++k)
            if (kill(before_pids[k], 0) == 0)
                cpu += cpu_seconds({before_pids[k]}) - before[k];
    }
    for (int pid : descendants(getpid()))
        kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    XCloseDisplay(display);
    std::printf("{\"paint_s\": %.3f, \"pss_mb\": %.1f, \"idle_cpu_s\": %.3f}\n", paint, pss, cpu);
    return paint >= 0 ? 0 : 1;
}
