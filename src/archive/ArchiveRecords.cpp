#include "archive/ArchiveRecords.h"

#include "platform/Errors.h"
#include "platform/FingerprintStamp.h"
#include "platform/Json.h"

#include <QUuid>

#include <cmath>
#include <cstdio>

namespace kerravine {

static json::Value itemToJson(const ArchiveItem& item) {
    return json::Value{{"source", item.source.toUrlString()},
                       {"destination", item.destination.toUrlString()},
                       {"digest", item.digest},
                       {"bytes", item.bytes}};
}

static ArchiveItem itemFromJson(const json::Value& v, const std::string& where) {
    json::requireObject(v, where);
    ArchiveItem item;
    item.source = FileUrl::fromUrlString(json::requireString(v, "source", where));
    item.destination = FileUrl::fromUrlString(json::requireString(v, "destination", where));
    item.digest = json::requireString(v, "digest", where);
    item.bytes = json::requireInt64(v, "bytes", where);
    return item;
}

std::string ArchiveReport::toJson() const {
    json::Value copiedJson = json::Value::array();
    for (const ArchiveItem& item : copied) copiedJson.push_back(itemToJson(item));
    json::Value doc{{"copied", std::move(copiedJson)}, {"duplicates", duplicates}, {"failures", failures}};
    if (logURL) doc["logURL"] = logURL->toUrlString();
    // A failure line holds a path; one file name that is not UTF-8 must not sink the report.
    std::string out;
    json::Writer(out, {.escapeSlash = true, .replaceInvalidUtf8 = true, .sortedKeys = true}).value(doc);
    return out;
}

ArchiveReport ArchiveReport::fromJson(std::string_view text) {
    const json::Value doc = json::parse(text);
    json::requireObject(doc, "");
    ArchiveReport report;
    const json::Value& copied = json::requireArray(json::requireMember(doc, "copied", ""), "copied");
    for (size_t i = 0; i < copied.size(); ++i) report.copied.push_back(itemFromJson(copied[i], json::path("copied", i)));
    report.duplicates = json::requireInt64(doc, "duplicates", "");
    const json::Value& failures = json::requireArray(json::requireMember(doc, "failures", ""), "failures");
    for (size_t i = 0; i < failures.size(); ++i) report.failures.push_back(json::asString(failures[i], json::path("failures", i)));
    if (const json::Value* log = json::optionalMember(doc, "logURL"))
        report.logURL = FileUrl::fromUrlString(json::asString(*log, "logURL"));
    return report;
}

namespace archive {

QString rootName(time_t now, const QString& uuidUpper) {
    tm local{};
    localtime_r(&now, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "Kerravine-%04d-%02d-%02d-%02d%02d%02d-", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(buf) + uuidUpper.left(8);
}

QString monthFolder(std::optional<double> date) {
    // Beyond about 3,000 years either side no calendar month is named (and time_t stays in range).
    constexpr double kMaxCalendarSeconds = 1e11;
    if (!date || !std::isfinite(*date) || std::fabs(*date) > kMaxCalendarSeconds) return QString::fromLatin1(kUnknownDate);
    const time_t unix = static_cast<time_t>(std::floor(*date + kUnixTo2001));
    tm local{};
    if (localtime_r(&unix, &local) == nullptr) return QString::fromLatin1(kUnknownDate);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d", local.tm_year + 1900, local.tm_mon + 1);
    return QString::fromLatin1(buf);
}

QString numberedName(const QString& fileName, int counter) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QLatin1Char('-') + QString::number(counter);
    if (dot <= 0 || dot == fileName.size() - 1) return (dot > 0 ? fileName.left(dot) : fileName) + suffix;
    return fileName.left(dot) + suffix + fileName.mid(dot);
}

QString collisionKey(const QString& path) { return path.normalized(QString::NormalizationForm_C).toCaseFolded(); }

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

std::string partialName(const QString& uuid) { return "." + uuid.toStdString() + ".partial"; }

static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// `shape` spells the name: 'd' a digit, 'h' a hex digit, anything else itself.
static bool matchesShape(std::string_view name, std::string_view shape) {
    if (name.size() != shape.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = shape[i] == 'd' ? (c >= '0' && c <= '9') : shape[i] == 'h' ? isHex(c) : c == shape[i];
        if (!ok) return false;
    }
    return true;
}

bool isRootName(std::string_view name) { return matchesShape(name, "Kerravine-dddd-dd-dd-dddddd-hhhhhhhh"); }

bool isPartialName(std::string_view name) {
    return matchesShape(name, ".hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh.partial");
}

std::string failureLine(const FileUrl& source, const std::string& description) {
    return source.pathUtf8() + ": " + description;
}

}  // namespace archive
}  // namespace kerravine
