// Build-time tool: reads the natives table (library/natives.kel) and the actions table
// (library/actions.kel) and writes their names and numbers as a C++ header, so that the C++
// side names each native and action and takes its number from these files alone.
//     builtin_numbers NATIVES.kel ACTIONS.kel OUTPUT.h
//
// It reads each top-level definition `name: make native! [[spec] number]` (or `make
// action!`): a small scanner of its own, since the lexer is part of what the header is built
// into. It skips strings, comments and nested blocks; a definition of another shape, a name
// or a number given twice stops the build. A unit test checks its reading against the lexer.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Definition {
    std::string name;
    long number;
};

struct Token {
    enum Kind { OPEN, CLOSE, WORD } kind;
    std::string text;  // a word's text; empty for strings and other skipped values
    int line;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& message) {
    std::fprintf(stderr, "%s:%d: %s\n", file.c_str(), line, message.c_str());
    std::exit(1);
}

// Words, block and paren brackets; strings (quoted or braced, ^ escapes) and comments are
// dropped, a string leaving an empty word in its place.
std::vector<Token> scan(const std::string& file, const std::string& text) {
    std::vector<Token> out;
    int line = 1;
    size_t i = 0, n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == ';') {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '[' || c == '(') {
            out.push_back({Token::OPEN, std::string(1, c), line});
            ++i;
        } else if (c == ']' || c == ')') {
            out.push_back({Token::CLOSE, std::string(1, c), line});
            ++i;
        } else if (c == '"') {
            int start = line;
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '^') ++i;
                if (i < n && text[i] == '\n') fail(file, start, "a quoted string runs past its line");
            }
            if (i >= n) fail(file, start, "a quoted string has no end");
            ++i;
            out.push_back({Token::WORD, "", start});
        } else if (c == '{') {
            int start = line, depth = 0;
            for (; i < n; ++i) {
                if (text[i] == '^') {
                    ++i;
                    continue;
                }
                if (text[i] == '\n') ++line;
                if (text[i] == '{') ++depth;
                if (text[i] == '}' && --depth == 0) break;
            }
            if (i >= n) fail(file, start, "a braced string has no end");
            ++i;
            out.push_back({Token::WORD, "", start});
        } else {
            size_t s = i;
            while (i < n && !std::isspace(static_cast<unsigned char>(text[i])) &&
                   std::string("[]()\";{").find(text[i]) == std::string::npos)
                ++i;
            out.push_back({Token::WORD, text.substr(s, i - s), line});
        }
    }
    return out;
}

bool is_number(const std::string& s) {
    if (s.empty() || s.size() > 6) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The top-level `name: make KIND [[...] number]` definitions of a file, in file order.
std::vector<Definition> definitions(const std::string& file, const std::string& kind) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail(file, 0, "cannot read the file");
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::vector<Token> t = scan(file, buffer.str());
    std::vector<Definition> out;
    std::map<std::string, int> names;
    std::map<long, std::string> numbers;
    int depth = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != Token::WORD) {
            depth += t[i].kind == Token::OPEN ? 1 : -1;
            if (depth < 0) fail(file, t[i].line, "a closing bracket without its opening one");
            continue;
        }
        const std::string& w = t[i].text;
        if (depth != 0 || w.size() < 2 || w.back() != ':') continue;
        if (i + 3 >= t.size() || t[i + 1].text != "make" || t[i + 2].text != kind) continue;
        // [ [spec...] number ]
        size_t j = i + 3;
        if (t[j].kind != Token::OPEN || t[j + 1].kind != Token::OPEN)
            fail(file, t[i].line, w + " is not defined as: make " + kind + " [[spec] number]");
        int inner = 0;
        size_t k = j + 1;
        for (; k < t.size(); ++k) {
            if (t[k].kind == Token::OPEN) ++inner;
            if (t[k].kind == Token::CLOSE && --inner == 0) break;
        }
        if (k + 2 >= t.size() || t[k + 1].kind != Token::WORD || !is_number(t[k + 1].text) ||
            t[k + 2].kind != Token::CLOSE)
            fail(file, t[i].line, w + " is not defined as: make " + kind + " [[spec] number]");
        Definition d{w.substr(0, w.size() - 1), std::stol(t[k + 1].text)};
        if (names.count(d.name)) fail(file, t[i].line, d.name + " is defined twice");
        if (numbers.count(d.number))
            fail(file, t[i].line, "number " + std::to_string(d.number) + " is given to " + numbers[d.number] +
                                      " and " + d.name);
        names[d.name] = t[i].line;
        numbers[d.number] = d.name;
        out.push_back(d);
        i = k + 2;
    }
    if (depth != 0) fail(file, 0, "a block has no closing bracket");
    return out;
}

std::string rows(const std::vector<Definition>& defs) {
    std::string out;
    for (const Definition& d : defs) {
        out += "    X(\"";
        for (char c : d.name) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += "\", " + std::to_string(d.number) + ") \\\n";
    }
    return out + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: builtin_numbers NATIVES.kel ACTIONS.kel OUTPUT.h\n");
        return 2;
    }
    std::string out =
        "// Generated by builtin_numbers from library/natives.kel and library/actions.kel: do not edit.\n"
        "#pragma once\n\n"
        "// X(name, slot) for each native, in the file's order.\n"
        "#define KEL_NATIVE_SLOTS(X) \\\n" +
        rows(definitions(argv[1], "native!")) +
        "// X(name, id) for each action, in the file's order.\n"
        "#define KEL_ACTION_IDS(X) \\\n" +
        rows(definitions(argv[2], "action!"));
    // Written only when it changes, so that editing a spec rebuilds nothing.
    std::ifstream old(argv[3], std::ios::binary);
    if (old) {
        std::stringstream buffer;
        buffer << old.rdbuf();
        if (buffer.str() == out) return 0;
    }
    std::string tmp = std::string(argv[3]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), argv[3]) != 0) {
        std::fprintf(stderr, "builtin_numbers: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
