// Building the text of ordinary and internal lines, and a destination's description.
#include "logging/BaseDestination.h"

#include <charconv>

#include "logging/ReusedPerThread.h"
#include "logging/Scribe.h"
#include "logging/ThreadPiece.h"

namespace Scribe {

BaseDestination::BaseDestination(const ScribePtr& owner, std::string identifier)
    : owner_(owner), identifier_(std::move(identifier)) {}

namespace {

// Drops trailing slashes but keeps a lone "/", then returns what follows the last slash. For
// example "src/a/b.cpp/" gives "b.cpp", "///" gives "/", and a path with no slash is returned
// whole.
std::string_view lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return path;
    return path.substr(slash + 1);
}

void appendNumber(std::string& line, std::int64_t number) {
    // 24 characters hold any int64 in decimal (at most 20 with the sign), so to_chars cannot run
    // out of room and its end pointer bounds the append.
    char digits[24];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// Tries this destination's names first, then the owner's, then the built-in description. The
// result refers into whichever map held the name.
const std::string& levelName(const BaseDestination& destination, const Scribe& owner, Level level) {
    auto own = destination.levelDescriptions.find(level);
    if (own != destination.levelDescriptions.end()) return own->second;
    auto owners = owner.levelDescriptions.find(level);
    if (owners != owner.levelDescriptions.end()) return owners->second;
    return description(level);
}

}  // namespace

// If the owner logger no longer exists, the line is dropped without output. Otherwise the line is
// built in a per-thread buffer and handed to `output`, which may change it in place.
void BaseDestination::process(const LogDetails& logDetails) {
    auto owner = this->owner();
    if (!owner) return;
    ReusedPerThread<std::string> buffer;
    std::string& line = buffer.get();
    composeLine(logDetails, *owner, line);
    output(logDetails, line, *owner);
}

void BaseDestination::composeLine(const LogDetails& logDetails, const Scribe& owner, std::string& line) const {
    // Cleared first because the reused buffer still holds the previous line.
    line.clear();
    if (showDate()) {
        owner.appendDateText(line, logDetails.date);
        line += ' ';
    }
    if (showLevel()) {
        line += '[';
        line += levelName(*this, owner, logDetails.level);
        line += "] ";
    }
    if (showLogIdentifier()) {
        line += '[';
        line += owner.identifier();
        line += "] ";
    }
    // The thread piece is appended as it comes, since it carries its own brackets and trailing
    // space.
    if (showThreadName()) line += threadPiece();
    if (showFileName()) {
        line += '[';
        line += lastPathComponent(logDetails.fileName);
        if (showLineNumber()) {
            line += ':';
            appendNumber(line, logDetails.lineNumber);
        }
        line += "] ";
    } else if (showLineNumber()) {
        line += '[';
        appendNumber(line, logDetails.lineNumber);
        line += "] ";
    }
    if (showFunctionName()) {
        line += logDetails.functionName;
        line += ' ';
    }
    // Every line ends with "> " and the message, whichever pieces are switched off.
    line += "> ";
    line += logDetails.message;
}

// Internal lines are built in a fresh string and show only date, level and identifier. The level
// always uses the built-in description, ignoring both override maps.
void BaseDestination::processInternal(const LogDetails& logDetails) {
    auto owner = this->owner();
    if (!owner) return;
    std::string line;
    if (showDate()) {
        owner->appendDateText(line, logDetails.date);
        line += ' ';
    }
    if (showLevel()) {
        line += '[';
        line += description(logDetails.level);
        line += "] ";
    }
    if (showLogIdentifier()) {
        line += '[';
        line += owner->identifier();
        line += "] ";
    }
    line += "> ";
    line += logDetails.message;
    output(logDetails, line, *owner);
}

std::string BaseDestination::debugDescription() const {
    // Each flag prints as "true" or "false", in a fixed order after the type name, identifier and
    // output level.
    auto flag = [](bool value) { return value ? "true" : "false"; };
    return typeName() + ": " + identifier() + " - Level: " + description(outputLevel()) +
           " showLogIdentifier: " + flag(showLogIdentifier()) + " showFunctionName: " + flag(showFunctionName()) +
           " showThreadName: " + flag(showThreadName()) + " showLevel: " + flag(showLevel()) +
           " showFileName: " + flag(showFileName()) + " showLineNumber: " + flag(showLineNumber()) +
           " showDate: " + flag(showDate());
}

std::string BaseDestination::threadPiece() { return currentThreadPiece(); }

bool DestinationProtocol::shouldExclude(LogDetails& logDetails, std::string& message) {
    const FilterList* list = &filters();
    ScribePtr owner;
    // The destination's own list is used unless it tests false; only then are the owner's filters
    // used. The owner is held in a local so the pointer into its list stays valid through the
    // loop.
    if (!*list) {
        owner = this->owner();
        if (!owner || !owner->filters) return false;
        list = &owner->filters;
    }
    for (const auto& filter : **list) {
        // Null entries are skipped, and the first filter that excludes ends the search.
        if (filter && filter->shouldExclude(logDetails, message)) return true;
    }
    return false;
}

void DestinationProtocol::applyFormatters(LogDetails& logDetails, std::string& message) {
    const FormatterList* list = &formatters();
    ScribePtr owner;
    if (!*list) {
        owner = this->owner();
        if (!owner || !owner->formatters) return;
        list = &owner->formatters;
    }
    // Formatters run in order, each seeing the message as the previous one left it.
    for (const auto& formatter : **list) {
        if (formatter) formatter->format(logDetails, message);
    }
}

}  // namespace Scribe
