#include "Bench.h"

#include "platform/Errors.h"

#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

namespace kerravine::bench {

namespace {
struct Entry {
    const char* usage;
    Command fn;
    bool widgets = false;
};
std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> r;
    return r;
}
}  // namespace

bool registerCommand(const char* name, const char* usage, Command fn) {
    registry()[name] = Entry{usage, fn};
    return true;
}

bool registerWidgetCommand(const char* name, const char* usage, Command fn) {
    registry()[name] = Entry{usage, fn, true};
    return true;
}

nlohmann::json percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
    return {{"p50_ms", at(0.5)}, {"p95_ms", at(0.95)}, {"max_ms", v.back()}};
}

void print(const nlohmann::json& result) { std::cout << result.dump() << std::endl; }

std::string option(const Args& args, const std::string& name, const std::string& fallback) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return fallback;
}

bool flag(const Args& args, const std::string& name) {
    for (const auto& a : args)
        if (a == name) return true;
    return false;
}

Args positional(const Args& args, const std::vector<std::string>& optionsWithValue) {
    Args out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) == 0) {
            for (const auto& o : optionsWithValue)
                if (o == a) ++i;
            continue;
        }
        out.push_back(a);
    }
    return out;
}

}  // namespace kerravine::bench

int main(int argc, char** argv) {
    using namespace kerravine::bench;
    auto& r = registry();
    const bool widgets = argc >= 2 && r.count(argv[1]) && r[argv[1]].widgets;
    if (widgets && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(widgets ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
    std::setlocale(LC_NUMERIC, "C");
    if (argc < 2 || r.find(argv[1]) == r.end()) {
        std::cerr << "usage: kerravine-bench COMMAND ...\n";
        for (const auto& [name, e] : r) std::cerr << "  kerravine-bench " << name << " " << e.usage << "\n";
        return argc < 2 || std::string(argv[1]) == "--help" ? 0 : 2;
    }
    Args args(argv + 2, argv + argc);
    try {
        return r[argv[1]].fn(args);
    } catch (const std::exception& e) {
        // A run that cannot finish (no photo could be analysed, say) is an error, not a crash.
        std::cout << nlohmann::json{{"error", kerravine::errorDescription(e)}}.dump() << std::endl;
        return 1;
    }
}
