#pragma once
// Display tests look at the screen as a user would, through the command-line tools of the test
// display: a shell command's output, and where a shown window is.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

inline std::string output_of(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, n);
    return out;
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};
inline std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << b.w << "x" << b.h << "+" << b.x << "+" << b.y;
}

// Where the window `id` (as xdotool names windows) is on the screen.
inline Box window_geometry(const std::string& id) {
    std::istringstream in(output_of("xdotool getwindowgeometry --shell " + id));
    Box g;
    for (std::string line; std::getline(in, line);) {
        int value = std::atoi(line.c_str() + line.find('=') + 1);
        if (line.starts_with("X="))
            g.x = value;
        else if (line.starts_with("Y="))
            g.y = value;
        else if (line.starts_with("WIDTH="))
            g.w = value;
        else if (line.starts_with("HEIGHT="))
            g.h = value;
    }
    return g;
}

// The first shown window whose name matches the regular expression `name`, as xdotool finds it.
inline std::optional<Box> shown_window(const std::string& name) {
    std::string id = output_of("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null | head -n1");
    if (id.empty())
        return std::nullopt;
    return window_geometry(id);
}
