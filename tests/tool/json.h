/*
 * Recursive descent over a single cursor: parse resets the state, and value dispatches on the next
 * character to string, literal or number, or calls itself for the elements of an object or array.
 * Each helper moves at_ past what it accepted, and a false return goes straight up to parse
 * without backtracking. Nodes hold views into the caller's text rather than copies, so that text
 * must outlive their use. Strings are checked while parsing but stay raw; decode turns them into
 * UTF-8 on request and relies on those checks.
 */
#pragma once

// A strict reader of one JSON text (RFC 8259) for the tests: it says whether
// the text is valid JSON in UTF-8 and gives its values. Nodes are kept in
// one flat array in document order and refer to each other by index; the
// array is reused from line to line.

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

enum class Kind { object, array, string, number, boolean, null };

struct Node {
    Kind kind;
    // Empty for the root and for array elements, which have no name.
    std::string_view key;   // the member name (raw, escapes as written) inside an object
    std::string_view text;  // a string's raw contents, or a number as written
    bool truth = false;
    // -1 ends a chain of indices: here no children, in nextSibling no further sibling.
    int firstChild = -1;
    int nextSibling = -1;
    int childCount = 0;
};

class Document {
public:
    // Reads text; false when it is not exactly one valid JSON value.
    bool parse(std::string_view text) {
        text_ = text;
        at_ = 0;
        // Clearing ends the life of the earlier nodes, so pointers from member or children must
        // not be kept across calls.
        nodes_.clear();
        if (!value(std::string_view()))
            return false;
        // Space may follow the value, nothing else may: for "1 2" the cursor stops at 2 of 3 and
        // the result is false.
        skipSpace();
        return at_ == text_.size();
    }

    // Needs a successful parse first: after a failure the array may be empty or hold a partly
    // built tree.
    const Node& root() const { return nodes_[0]; }
    const Node& node(int i) const { return nodes_[static_cast<std::size_t>(i)]; }

    // The member of an object by name (names without escapes), or nullptr.
    const Node* member(const Node& object, std::string_view name) const {
        // A linear walk in document order, so of duplicate names the first is found. A scalar or
        // an empty container has firstChild -1 and gives nullptr.
        for (int i = object.firstChild; i >= 0; i = node(i).nextSibling)
            if (node(i).key == name)
                return &node(i);
        return nullptr;
    }

    std::vector<const Node*> children(const Node& n) const {
        std::vector<const Node*> list;
        for (int i = n.firstChild; i >= 0; i = node(i).nextSibling)
            list.push_back(&node(i));
        return list;
    }

    // A string's contents with the escapes decoded, in UTF-8.
    static std::string decode(std::string_view raw) {
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                out += raw[i];
                continue;
            }
            // The character after a backslash is consumed here, so an escaped backslash cannot
            // start another escape. It exists because string accepts a backslash only with a
            // complete escape behind it.
            const char e = raw[++i];
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // i is on the 'u', so the digits start at i + 1; adding 4 leaves i on the last
                // digit and the loop's ++i steps past it.
                std::uint32_t code = hex4(raw.substr(i + 1, 4));
                i += 4;
                if (code >= 0xd800 && code < 0xdc00) {  // a surrogate pair
                    const std::uint32_t low = hex4(raw.substr(i + 3, 4));
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    i += 6;
                }
                appendUtf8(out, code);
                break;
            }
            default: out += e;  // " \ /
            }
        }
        return out;
    }

private:
    // Expects hex digits only, as string has checked. Setting bit 0x20 folds upper case to lower,
    // so 'A' and 'a' both give 10.
    static std::uint32_t hex4(std::string_view s) {
        std::uint32_t v = 0;
        for (const char c : s)
            v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        return v;
    }
    // The lead byte carries the length and the top bits, each following byte six more bits under
    // 0x80. For example 0xe9 becomes 0xc3 0xa9.
    static void appendUtf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }

    bool more() const { return at_ < text_.size(); }
    // The '\0' at the end of the text matches no character the grammar looks for, so callers can
    // test peek() without a bounds check.
    char peek() const { return more() ? text_[at_] : '\0'; }
    void skipSpace() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++at_;
    }
    bool literal(std::string_view word) {
        // substr shortens at the end of the text, so a cut-off word such as "tru" compares
        // unequal. What follows the word is left for the caller to judge.
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    int add(Kind kind, std::string_view key) {
        // The values are positional and must follow the order of the fields in Node.
        nodes_.push_back(Node{kind, key, {}, false, -1, -1, 0});
        // An index rather than a reference, because a later push_back may move the array.
        return static_cast<int>(nodes_.size()) - 1;
    }

    // A string starting at the opening quote; its raw contents in raw.
    bool string(std::string_view& raw) {
        if (peek() != '"')
            return false;
        const std::size_t start = ++at_;
        while (more()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                raw = text_.substr(start, at_ - start);
                ++at_;
                return true;
            }
            // Control characters are valid in a string only as escapes.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++at_;
                const char e = peek();
                if (e == 'u') {
                    for (int i = 1; i <= 4; ++i) {
                        const char h = at_ + static_cast<std::size_t>(i) < text_.size()
                                           ? text_[at_ + static_cast<std::size_t>(i)]
                                           : '\0';
                        if (!std::isxdigit(static_cast<unsigned char>(h)))
                            return false;
                    }
                    // Past the 'u' and its four digits.
                    at_ += 5;
                } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos && e) {
                    ++at_;
                } else {
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                ++at_;
                continue;
            }
            // A UTF-8 sequence: its length, the range of its second byte.
            std::size_t length = 0;
            // The usual range of a continuation byte; some lead bytes narrow it for the second
            // byte. Leads 0xc0 and 0xc1 are refused below because they could only encode ASCII in
            // overlong form.
            unsigned char low = 0x80, high = 0xbf;
            if (c >= 0xc2 && c <= 0xdf) {
                length = 2;
            } else if (c >= 0xe0 && c <= 0xef) {
                length = 3;
                // After 0xe0 a lower second byte would be an overlong form; after 0xed a higher
                // one would encode a surrogate.
                low = c == 0xe0 ? 0xa0 : 0x80;
                high = c == 0xed ? 0x9f : 0xbf;
            } else if (c >= 0xf0 && c <= 0xf4) {
                length = 4;
                // Likewise 0xf0 excludes overlong forms, and 0xf4 keeps the code at or below
                // 0x10ffff.
                low = c == 0xf0 ? 0x90 : 0x80;
                high = c == 0xf4 ? 0x8f : 0xbf;
            } else {
                return false;
            }
            // Checked before the following bytes are read, as the text may end inside a sequence.
            if (at_ + length > text_.size())
                return false;
            const auto second = static_cast<unsigned char>(text_[at_ + 1]);
            if (second < low || second > high)
                return false;
            for (std::size_t i = 2; i < length; ++i)
                if ((static_cast<unsigned char>(text_[at_ + i]) & 0xc0) != 0x80)
                    return false;
            at_ += length;
        }
        return false;
    }

    bool number(std::string_view key) {
        const std::size_t start = at_;
        if (peek() == '-')
            ++at_;
        // A leading zero stands alone: in "01" the number ends after the 0, and the caller then
        // fails on the 1.
        if (peek() == '0') {
            ++at_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++at_;
        } else {
            return false;
        }
        if (peek() == '.') {
            ++at_;
            if (!(peek() >= '0' && peek() <= '9'))
                return false;
            while (peek() >= '0' && peek() <= '9')
                ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-')
                ++at_;
            if (!(peek() >= '0' && peek() <= '9'))
                return false;
            while (peek() >= '0' && peek() <= '9')
                ++at_;
        }
        const int n = add(Kind::number, key);
        nodes_[static_cast<std::size_t>(n)].text = text_.substr(start, at_ - start);
        return true;
    }

    bool value(std::string_view key) {
        skipSpace();
        const char c = peek();
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            // Added before its children, so a parent precedes them in the array and the root is
            // node 0.
            const int n = add(object ? Kind::object : Kind::array, key);
            ++at_;
            skipSpace();
            int last = -1;
            // The empty container is settled here because the loop requires an element. That is
            // also why a comma before the closing bracket, as in "[1,]", is rejected.
            if (peek() == (object ? '}' : ']')) {
                ++at_;
                return true;
            }
            while (true) {
                skipSpace();
                std::string_view name;
                if (object) {
                    if (!string(name))
                        return false;
                    skipSpace();
                    if (peek() != ':')
                        return false;
                    ++at_;
                }
                // The child's index is known before it is read, since value adds the node for
                // itself before those of its descendants. The size afterwards would not do, as a
                // nested child adds several nodes.
                const int child = static_cast<int>(nodes_.size());
                if (!value(name))
                    return false;
                // Nodes are looked up again by index here, because reading the child may have
                // reallocated the array.
                if (last < 0)
                    nodes_[static_cast<std::size_t>(n)].firstChild = child;
                else
                    nodes_[static_cast<std::size_t>(last)].nextSibling = child;
                last = child;
                ++nodes_[static_cast<std::size_t>(n)].childCount;
                skipSpace();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                if (peek() == (object ? '}' : ']')) {
                    ++at_;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            std::string_view raw;
            if (!string(raw))
                return false;
            const int n = add(Kind::string, key);
            nodes_[static_cast<std::size_t>(n)].text = raw;
            return true;
        }
        if (literal("true") || literal("false")) {
            const int n = add(Kind::boolean, key);
            // The word just consumed is told by its last two letters: "true" ends in "ue", "false"
            // in "se".
            nodes_[static_cast<std::size_t>(n)].truth = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
            return true;
        }
        if (literal("null")) {
            add(Kind::null, key);
            return true;
        }
        // Whatever is left must be a number; a stray character or the end of the text fails there.
        return number(key);
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<Node> nodes_;
};

}  // namespace json
