// kerravine-bench: runs one core operation on what the caller names and prints one JSON
// object on standard output. Each command registers itself from its own file:
//
//   static const bool registered = bench::registerCommand("exact", "DIR", &runExact);
//
// A command returns the process exit code; it prints its JSON with bench::print().
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace kerravine::bench {

using Args = std::vector<std::string>;  // arguments after the command name
using Command = int (*)(const Args&);

bool registerCommand(const char* name, const char* usage, Command fn);
// A command that shows widgets: it runs under a QApplication (offscreen unless
// QT_QPA_PLATFORM says otherwise) instead of a QCoreApplication.
bool registerWidgetCommand(const char* name, const char* usage, Command fn);

void print(const nlohmann::json& result);

// Value of "--name VALUE" in args, or `fallback`.
std::string option(const Args& args, const std::string& name, const std::string& fallback = {});
bool flag(const Args& args, const std::string& name);
// Positional arguments (those not part of an option).
Args positional(const Args& args, const std::vector<std::string>& optionsWithValue = {});

class Stopwatch;

// {"p50_ms", "p95_ms", "max_ms"} of a non-empty list of times in milliseconds.
nlohmann::json percentiles(std::vector<double> ms);

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

inline double ms(const Stopwatch& w) { return w.seconds() * 1000; }

}  // namespace kerravine::bench
