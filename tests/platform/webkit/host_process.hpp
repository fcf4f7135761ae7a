/*
 * Forks a child joined to the test by two pipes and turns the lines it prints into two maps.
 * start() comes first, since it sets the pid and both pipe ends the other methods use. After that
 * send() writes lines, and wait_for() reads and parses, so reports reach the maps only while a
 * test waits.
 */
#pragma once
// The WebKitGTK test host (host.cpp) as a child process: started with its own data folder,
// sent lines on its standard input, and read for what its pages report.
//
//     Host host;
//     host.start({VEXLO_WEBKIT_HOST, "--app", "record-test.html"}, dir / "data");
//     ASSERT_TRUE(host.wait_for("saved", 40s));
//     host.results["saved"];                       // {passed, detail}
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

struct Host {
    pid_t pid = -1;
    int out = -1, in = -1;
    std::string pending;
    std::map<std::string, std::pair<bool, std::string>> results;
    std::map<std::string, std::vector<int>> windows;

    // `log`, when given, receives the host's standard error, where the program logs.
    void start(const std::vector<std::string>& argv, const std::filesystem::path& data,
               const std::filesystem::path& log = {}) {
        int to_child[2], from_child[2];
        ASSERT_EQ(::pipe(to_child), 0);
        ASSERT_EQ(::pipe(from_child), 0);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::setenv("LOCALAPPDATA", data.c_str(), 1);
            // Without a log the child keeps the test's own standard error.
            if (!log.empty() && !std::freopen(log.c_str(), "w", stderr))
                ::_exit(126);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null.
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        in = to_child[1];
        out = from_child[0];
    }

    void send(const std::string& line) {
        std::string l = line + "\n";
        (void)!::write(in, l.data(), l.size());
    }

    // Reads lines until `name` has reported or the time is up.
    bool wait_for(const std::string& name, std::chrono::milliseconds limit) {
        // One deadline covers the whole call, so unrelated lines don't extend the wait.
        auto end = std::chrono::steady_clock::now() + limit;
        // A name already reported returns at once, so erase it from results before waiting for it
        // again.
        while (!results.count(name)) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buf[4096];
            ssize_t n = ::read(out, buf, sizeof buf);
            // Zero is end of file: nothing holds the pipe's write end any more.
            if (n <= 0)
                return false;
            // A read can end mid-line; the tail stays here for the next read or call.
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::istringstream line(pending.substr(0, nl));
                pending.erase(0, nl + 1);
                std::string kind, key;
                line >> kind >> key;
                // "result saved 1 done" gives results["saved"] = {true, " done"}: the space after
                // the number stays in the detail.
                if (kind == "result") {
                    int ok = 0;
                    line >> ok;
                    std::string detail;
                    std::getline(line, detail);
                    results[key] = {ok == 1, detail};
                } else if (kind == "window") {
                    // A later line for the same window replaces its numbers, so the map holds the
                    // latest ones read.
                    std::vector<int> r(4);
                    line >> r[0] >> r[1] >> r[2] >> r[3];
                    windows[key] = r;
                }
            }
        }
        return true;
    }

    void stop() {
        // Once the child is reaped pid is -1, which makes a second stop() harmless; kill(-1) would
        // signal every process it may.
        if (pid > 0) {
            send("quit");
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    ~Host() { stop(); }
};
