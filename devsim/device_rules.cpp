/*
 * Keeps the rules in a file-scope list, filled by AddRule and LoadRules before serving, and the
 * line end of say: items set by SetLineEnd. ServeInbox consumes a link's inbox: hex rules are
 * tried against its front first, then the text up to a CR or LF is matched exactly against text
 * rules, falling back to the first * rule. A reply stays text until it is played, when it is split
 * into items and run one by one; a drop or reset item ends both the reply and the serving of that
 * inbox. Within each kind, rules are consulted in the order they were added.
 */
#include "device_rules.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "log_escape.h"

namespace {

// parseRule sets at most one flag (raw, any, onConnect or onOpen); a plain text rule has none set
// and its match holds the unescaped text.
struct Rule {
    bool any = false;
    bool onConnect = false;
    bool onOpen = false;
    bool raw = false;     // match raw bytes without a line end
    std::string match;
    std::string reply;    // the items, unparsed
};

// Order matters: the first matching hex rule, text rule or * rule wins.
std::vector<Rule> rules;
std::string eol = "\r";

// Appends to out: "4142" adds "AB"; an odd length or a pair that is not hex, such as "4g", returns
// false.
bool decodeHex(const std::string& hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        std::string pair = hex.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') return false;
        out += static_cast<char>(v);
    }
    return true;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char e = text[++i];
        if (e == 'r') out += '\r';
        else if (e == 'n') out += '\n';
        else if (e == 't') out += '\t';
        else if (e == 'x' && i + 2 < text.size()) {
            std::string byte;
            // A pair that is not hex adds nothing, but its two characters are still skipped.
            if (decodeHex(text.substr(i + 1, 2), byte)) out += byte;
            i += 2;
        } else out += e;
    }
    return out;
}

// Splits at ';' that are not escaped.
std::vector<std::string> splitItems(const std::string& reply) {
    // The escape pair is kept with its backslash so that unescape sees it later, and an escaped
    // ';' does not split.
    std::vector<std::string> items;
    std::string item;
    for (size_t i = 0; i < reply.size(); ++i) {
        if (reply[i] == '\\' && i + 1 < reply.size()) {
            item += reply[i];
            item += reply[++i];
        } else if (reply[i] == ';') {
            items.push_back(item);
            item.clear();
        } else item += reply[i];
    }
    // "a;;b" gives "a", "" and "b", but a trailing ';' adds no empty last item.
    if (!item.empty()) items.push_back(item);
    return items;
}

bool parseRule(const std::string& text, Rule& rule) {
    // The split is at the first "=>", so a match cannot contain "=>" while a reply can; items are
    // checked only when played.
    size_t arrow = text.find("=>");
    if (arrow == std::string::npos) return false;
    std::string match = text.substr(0, arrow);
    rule.reply = text.substr(arrow + 2);
    if (match == "*") rule.any = true;
    else if (match == "@connect") rule.onConnect = true;
    else if (match == "@open") rule.onOpen = true;
    else if (match.compare(0, 4, "hex:") == 0) {
        rule.raw = true;
        if (!decodeHex(match.substr(4), rule.match)) return false;
    } else rule.match = unescape(match);
    return true;
}

void pauseMs(long ms) {
    if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
}

// Plays a reply's items. Returns false when the link was hung up.
bool playReply(Link& link, const std::string& reply) {
    // Once set by a slow: item, the delay holds for every later item of this reply; slow:0 turns
    // it off again.
    long slowMs = 0;
    for (const std::string& item : splitItems(reply)) {
        std::string bytes;
        if (item.compare(0, 4, "say:") == 0) bytes = unescape(item.substr(4)) + eol;
        else if (item.compare(0, 4, "raw:") == 0) bytes = unescape(item.substr(4));
        else if (item.compare(0, 4, "hex:") == 0) decodeHex(item.substr(4), bytes);
        else if (item.compare(0, 5, "wait:") == 0) pauseMs(std::atol(item.c_str() + 5));
        else if (item.compare(0, 5, "slow:") == 0) slowMs = std::atol(item.c_str() + 5);
        else if (item.compare(0, 5, "fill:") == 0) bytes.assign(static_cast<size_t>(std::max(0L, std::atol(item.c_str() + 5))), 'X');
        else if (item == "drop" || item == "reset") {
            LogLine(link.name(), item);
            if (item == "drop") link.hangUp();
            else link.reset();
            return false;
        } else std::fprintf(stderr, "devsim: unknown reply item \"%s\"\n", item.c_str());
        // wait: and slow: items, and unknown ones, produce no bytes and end here.
        if (bytes.empty()) continue;
        // Only the first 200 bytes of an item are logged, though all are sent.
        LogLine(link.name(), "tx " + LogEscaped(bytes.substr(0, 200)));
        if (slowMs <= 0) link.send(bytes);
        else
            for (char ch : bytes) {
                pauseMs(slowMs);
                link.send(std::string(1, ch));
            }
    }
    return true;
}

// Exact text rules win over any * rule whatever their order; hex, @connect and @open rules never
// match a line.
const Rule* findRule(const std::string& line) {
    for (const Rule& r : rules)
        if (!r.raw && !r.any && !r.onConnect && !r.onOpen && r.match == line) return &r;
    for (const Rule& r : rules)
        if (r.any) return &r;
    return nullptr;
}

}  // namespace

// A rule that fails to parse leaves the list unchanged.
bool AddRule(const std::string& text) {
    Rule rule;
    if (!parseRule(text, rule)) return false;
    rules.push_back(rule);
    return true;
}

// Stops at the first bad line, but the rules from the lines before it stay added; a CR before the
// line end is trimmed, and only a '#' in the first column starts a comment.
bool LoadRules(const char* path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (!AddRule(line)) {
            std::fprintf(stderr, "devsim: bad rule \"%s\"\n", line.c_str());
            return false;
        }
    }
    return true;
}

void SetLineEnd(const std::string& name) {
    // Any other name, "cr" included, gives CR.
    eol = name == "lf" ? "\n" : name == "crlf" ? "\r\n" : name == "none" ? "" : "\r";
}

void ServeInbox(Link& link) {
    while (!link.inbox.empty()) {
        const Rule* raw = nullptr;
        for (const Rule& r : rules)
            if (r.raw && link.inbox.size() >= r.match.size() && link.inbox.compare(0, r.match.size(), r.match) == 0) {
                raw = &r;
                break;
            }
        if (raw != nullptr) {
            LogLine(link.name(), "command hex:" + LogEscaped(raw->match));
            // The bytes are taken out before the reply plays, so they cannot match again.
            link.inbox.erase(0, raw->match.size());
            // After a hang-up the rest of the inbox is left untouched.
            if (!playReply(link, raw->reply)) return;
            continue;
        }
        size_t end = link.inbox.find_first_of("\r\n");
        if (end == std::string::npos) return;  // wait for the rest of the command
        std::string line = link.inbox.substr(0, end);
        // Example: "AT\r\nX" gives the line "AT" with taken 4, leaving "X"; a CR whose LF has not
        // arrived yet is taken alone, and the late LF then reads as an empty line, skipped below.
        size_t taken = end + 1;
        // CR LF and CR NUL end one line.
        if (link.inbox[end] == '\r' && taken < link.inbox.size() &&
            (link.inbox[taken] == '\n' || link.inbox[taken] == '\0'))
            ++taken;
        link.inbox.erase(0, taken);
        if (line.empty()) continue;
        const Rule* rule = findRule(line);
        // Raw bytes that no rule took ahead of a text command are dropped, and the command
        // is still taken.
        size_t text = 0;
        // Leading control and non-ASCII bytes are stripped only when no rule matched, not even a *
        // rule: "\x01\x02AT" with a rule for AT drops two bytes and then finds it.
        while (rule == nullptr && text < line.size() &&
               (static_cast<unsigned char>(line[text]) < 0x20 || static_cast<unsigned char>(line[text]) >= 0x7F))
            ++text;
        if (rule == nullptr && text > 0) {
            LogLine(link.name(), "dropped " + std::to_string(text) + " bytes that no rule takes: " + LogEscaped(line.substr(0, text)));
            line.erase(0, text);
            rule = findRule(line);
        }
        // The command is logged even when no rule matched, and then no reply is played.
        LogLine(link.name(), "command " + LogEscaped(line));
        if (rule != nullptr && !playReply(link, rule->reply)) return;
    }
}

// Plays every @connect rule in order and stops at the first whose reply hangs the link up;
// GreetOnOpen does the same for the @open rules.
bool GreetOnConnect(Link& link) {
    for (const Rule& r : rules)
        if (r.onConnect && !playReply(link, r.reply)) return false;
    return true;
}

bool GreetOnOpen(Link& link) {
    for (const Rule& r : rules)
        if (r.onOpen && !playReply(link, r.reply)) return false;
    return true;
}
