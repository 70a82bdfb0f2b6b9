// qxlibdoc: writes docs/LIBRARIES.md, the reference of everything a script
// can call, from one source of truth:
//   - the functions, their argument counts and their order come from the
//     program itself: the standard library table (vm/library_table.def) and
//     the native modules that start-up registers (AppNativeModules, then the
//     unit-test mode's modules), walked in registration order;
//   - what each function does comes from the description files (*.libdoc)
//     kept beside the code: vm/library_table.libdoc beside the library table,
//     libs/<group>/<module>.libdoc beside each native module's file;
//   - the key codes come from the key reader's conversion (QX_KeyConverter)
//     and config.ini's tag conversion (eParserConvertTag).
//
//   qxlibdoc [--check DOC] OUT.md FILE.libdoc...
//
// A description file, line by line ('#' starts a comment line):
//   library NAME | module URL     starts a section (a library by its script name, a module by its URL)
//   title TEXT                    the section's heading
//   about TEXT                    a paragraph line (consecutive lines join; "about" alone ends a paragraph)
//   fn NAME(ARG, ...): TEXT       one function: its arguments by name (their number must be the registered
//                                 argument count) and what it returns and when it fails
//   fn NAME(ARG, ...) absent: TEXT   a function the terminal does not offer (listed apart as well)
//   example ... end               a WMLScript test module showing the section in use (run by doc_examples.py;
//                                 every standard library has one)
//
// A function without a description, a described function that does not
// exist, a wrong argument count, a standard library without an example or a
// description file that does not parse are problems: the file is written
// all the same (with the gaps marked) and the problems go to stderr, so a
// new module never breaks the build. With --check DOC (the test) each
// problem fails (exit status 1), and so does a written text that differs
// from DOC, the checked-in copy: the repository never shows an outdated
// reference.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/qx_cli.h"
#include "libs/storage/qx_resources_module.h"
#include "libs/typed/lib_type.h"
#include "startup/app.h"
#include "terminal/config_ini.h"
#include "terminal/keyboard.h"
#include "tools/qxpack/pack.h"
#include "vm/natives.h"

namespace {

constexpr const char* kUsage =
    "usage: qxlibdoc [--check DOC] OUT.md FILE.libdoc...\n"
    "Writes the library reference (every standard library and native module, each function\n"
    "with its description, the key codes, an example per library) into OUT.md.\n"
    "  --check DOC  fail (status 1) on a function without a description, a section without an\n"
    "               example, a description of nothing, or when OUT.md differs from DOC (the checked-in copy)\n"
    "  --help       show this help\n"
    "  --version    show the version\n";

// ---- what the program registers ----

struct Function {
    std::string name;
    int argc = 0;
    bool invalidOnly = false;  // the standard library's stand-in that always gives invalid
};

struct Section {
    bool library = false;      // a standard library (else a native module)
    std::string key;           // library name or module URL
    std::string registeredBy;  // the registration function of a module
    int libraryIndex = -1;
    bool unitTestOnly = false;
    std::vector<Function> functions;
};

void addLibraryRow(std::vector<Section>& out, int libraryIndex, const char* library, const char* name, int argc,
                   bool invalidOnly) {
    if (out.empty() || out.back().key != library) {
        Section s;
        s.library = true;
        s.key = library;
        s.libraryIndex = libraryIndex;
        out.push_back(std::move(s));
    }
    out.back().functions.push_back({name, argc, invalidOnly});
}

std::vector<Section> standardLibraries() {
    std::vector<Section> out;
    std::map<int, const char*> names;
#define QX_LIB(tag, index, name) names[index] = #name;
#define QX_FN(lib, func, script, native, argc)
#include "vm/library_table.def"
#undef QX_LIB
#undef QX_FN
#define QX_LIB(tag, index, name)
#define QX_FN(lib, func, script, native, argc) \
    addLibraryRow(out, lib, names[lib], #script, argc, std::string(#native) == "WmlsLibInvalid");
#include "vm/library_table.def"
#undef QX_LIB
#undef QX_FN
    return out;
}

std::vector<const WmlsNativePool*> poolsNow() {
    std::vector<const WmlsNativePool*> pools;
    for (const WmlsNativePool* p = gNativesPools; p; p = p->next) pools.push_back(p);
    return pools;
}

// Functions of a pool in registration order (entries are newest first; the
// first occurrence of a name is the one in force).
std::vector<Function> poolFunctions(const WmlsNativePool* pool) {
    std::vector<Function> out;
    std::set<std::string> seen;
    for (const WmlsNativeEntry* e = pool->entries; e; e = e->next)
        if (e->fn && seen.insert(e->name).second) out.push_back({e->name, e->argc, false});
    std::reverse(out.begin(), out.end());
    return out;
}

// Registers the modules row by row; the pools each row adds are its modules.
bool nativeModules(std::vector<Section>* out, std::string* error) {
    std::set<const WmlsNativePool*> known;
    for (const WmlsNativePool* p : poolsNow()) known.insert(p);
    auto registerRows = [&](std::span<const NativeModuleRow> rows, bool unitTestOnly) {
        for (const NativeModuleRow& row : rows) {
            if (!row.registerModule()) {
                *error = std::string(row.name) + " failed";
                return false;
            }
            std::vector<const WmlsNativePool*> added;
            for (const WmlsNativePool* p : poolsNow())
                if (known.insert(p).second) added.push_back(p);
            std::reverse(added.begin(), added.end());  // pools are newest first
            for (const WmlsNativePool* p : added) {
                Section s;
                s.key = p->url;
                s.registeredBy = row.name;
                s.unitTestOnly = unitTestOnly;
                s.functions = poolFunctions(p);
                out->push_back(std::move(s));
            }
        }
        return true;
    };
    // The INI module is registered with the package resources, not in the
    // module table; scripts call it like the others.
    static constexpr NativeModuleRow kIni[] = {{"VM_Ini_register", VM_Ini_register}};
    return registerRows(AppNativeModules(), false) && registerRows(kIni, false) &&
           registerRows(AppUnitTestModules(), true);
}

// ---- the description files ----

struct Description {
    std::vector<std::string> args;
    bool absent = false;
    std::string text;
    std::string where;  // file:line
    bool used = false;
};

struct Documented {
    std::string title;
    std::vector<std::string> paragraphs;
    std::map<std::string, Description> functions;
    std::string example;
    std::string where;
};

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Parses one description file into `docs` (keyed "library NAME" or "module URL").
void readDescriptions(const std::string& path, std::map<std::string, Documented>* docs,
                      std::vector<std::string>* problems) {
    std::ifstream in(path);
    if (!in) {
        problems->push_back(path + ": cannot be read");
        return;
    }
    Documented* current = nullptr;
    bool paragraphOpen = false;
    std::string line;
    int number = 0;
    auto problem = [&](const std::string& what) {
        problems->push_back(path + ":" + std::to_string(number) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        const size_t space = t.find(' ');
        const std::string word = t.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : trim(t.substr(space + 1));
        if (word == "library" || word == "module") {
            const std::string key = word + " " + rest;
            if (rest.empty()) problem("a " + word + " line needs a name");
            if (docs->count(key)) problem(key + " is described twice");
            current = &(*docs)[key];
            current->where = path + ":" + std::to_string(number);
            paragraphOpen = false;
            continue;
        }
        if (!current) {
            problem("\"" + word + "\" before any library or module line");
            continue;
        }
        if (word == "title") {
            current->title = rest;
        } else if (word == "about") {
            if (rest.empty()) {
                paragraphOpen = false;
            } else if (paragraphOpen) {
                current->paragraphs.back() += " " + rest;
            } else {
                current->paragraphs.push_back(rest);
                paragraphOpen = true;
            }
        } else if (word == "fn") {
            const size_t open = rest.find('('), close = rest.find(')');
            const size_t colon = close == std::string::npos ? std::string::npos : rest.find(':', close);
            if (open == std::string::npos || close == std::string::npos || close < open || colon == std::string::npos) {
                problem("a function line is fn NAME(ARG, ...): TEXT");
                continue;
            }
            Description d;
            const std::string name = trim(rest.substr(0, open));
            std::stringstream args(rest.substr(open + 1, close - open - 1));
            for (std::string arg; std::getline(args, arg, ',');)
                if (!trim(arg).empty()) d.args.push_back(trim(arg));
            const std::string mark = trim(rest.substr(close + 1, colon - close - 1));
            if (mark == "absent") d.absent = true;
            else if (!mark.empty()) problem("unknown mark \"" + mark + "\" (only \"absent\")");
            d.text = trim(rest.substr(colon + 1));
            d.where = path + ":" + std::to_string(number);
            if (d.text.empty()) problem(name + " has an empty description");
            if (current->functions.count(name)) problem(name + " is described twice");
            current->functions[name] = std::move(d);
        } else if (word == "example") {
            std::string body;
            bool closed = false;
            while (std::getline(in, line)) {
                ++number;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (trim(line) == "end") {
                    closed = true;
                    break;
                }
                body += line + "\n";
            }
            if (!closed) problem("an example without its \"end\" line");
            current->example = body;
        } else {
            problem("unknown line \"" + word + "\"");
        }
        if (word != "about") paragraphOpen = false;
    }
}

// ---- the Markdown ----

// A table cell: '|' would end the cell.
std::string cell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += "\\|";
        else out += c;
    }
    return out;
}

std::string anchor(const std::string& heading) {
    std::string out;
    for (char c : heading) {
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ' || c == '-') out += '-';
    }
    return out;
}

std::string heading(const Section& s, const Documented* d) {
    const std::string title = d && !d->title.empty() ? d->title : s.key;
    return s.library ? s.key + ": " + title : title;
}

std::string callName(const Section& s, const Function& f) {
    return s.library ? s.key + "." + f.name : f.name;
}

// The key codes: what Keyboard.get returns for the skin's tags and the PC's keys.
void keyCodes(std::ostringstream& md) {
    struct Key {
        const char* name;
        int tag;        // config.ini Tag of a skin key (-1: no skin key)
        int keyValue;   // a PC key (GDK key value)
        const char* pc;
        int lastKeyValue = 0;  // the last PC key of a range of keys
    };
    static constexpr Key kKeys[] = {
        {"0 ... 9", 48, 0x30, "0 ... 9 (and the keypad's)", 0x39},
        {"* (asterisk)", 38, 0x2A, "*"},
        {"# (number sign)", 46, 0x23, "#"},
        {"ENTER", 13, 0xFF0D, "Enter"},
        {"CANCEL", 27, 0xFF1B, "Esc"},
        {"CLEAR (back space)", 8, 0xFF08, "BackSpace"},
        {"F1", 59, 0xFFBE, "F1"},
        {"F2", 60, 0xFFBF, "F2"},
        {"F3", 61, 0xFFC0, "F3"},
        {"F4", 62, 0xFFC1, "F4"},
        {"F5 ... F8", 63, 0xFFC2, "F5 ... F8", 0xFFC5},
        {"ALPHA", -1, 0xFFE1, "Shift (a skin section named keySpace, whatever its Tag)"},
        {"Left, Right, Down, Up", -1, 0xFF51, "the arrow keys (Left gives 1, Right 2, Down 3, Up 4)"},
        {"Home, End", -1, 0xFF50, "Home, End (Home gives 10, End 11)"},
        {"Insert, Delete", -1, 0xFF63, "Insert, Delete (Insert gives 7, Delete 9)"},
        {"a letter or a sign", -1, 'a', "the key itself: its ISO 8859-1 code (a gives 97)"},
    };
    md << "| Terminal key | `Keyboard.get` gives | config.ini `Tag` of its skin key | PC key |\n|---|---|---|---|\n";
    for (const Key& k : kKeys) {
        const int fromPc = QX_KeyConverter(k.keyValue);
        std::string tag = "none";
        if (k.tag >= 0) {
            const int fromTag = QX_KeyConverter(eParserConvertTag(k.tag));
            tag = std::to_string(k.tag);
            if (fromTag != fromPc) tag += " (gives " + std::to_string(fromTag) + ")";
        }
        std::string gives = std::to_string(fromPc);
        if (k.lastKeyValue) gives += " ... " + std::to_string(QX_KeyConverter(k.lastKeyValue));
        if (k.tag >= 0 && k.lastKeyValue) tag += " ...";
        md << "| " << k.name << " | " << gives << " | " << tag << " | " << k.pc << " |\n";
    }
}

std::string render(const std::vector<Section>& sections, std::map<std::string, Documented>& docs,
                   std::vector<std::string>* problems) {
    std::ostringstream md;
    auto docOf = [&](const Section& s) -> Documented* {
        auto it = docs.find((s.library ? "library " : "module ") + s.key);
        return it == docs.end() ? nullptr : &it->second;
    };
    md << "# Library reference\n\n"
          "<!-- Generated by qxlibdoc from the library table, the native module registry and the *.libdoc\n"
          "     files beside them; edit those, not this file (the build writes it, a test compares). -->\n\n"
          "Everything a script can call: the standard libraries, called as `Library.function(...)`, and\n"
          "the native modules, called through `use url Name \"URL\";` as `Name#function(...)`. Each\n"
          "function is listed with its arguments, what it returns and when it fails. Unless a row says\n"
          "otherwise, an argument of the wrong type gives invalid. The terminal has no floating point:\n"
          "`/` and the float functions give invalid; use `div` for integer division.\n\n"
          "## Contents\n\n- [Key codes](#key-codes)\n- [What the terminal does not offer](#what-the-terminal-does-not-offer)\n";
    for (const Section& s : sections) {
        const std::string h = heading(s, docOf(s));
        md << "- [" << h << "](#" << anchor(h) << ")" << (s.unitTestOnly ? " (unit-test mode only)" : "") << "\n";
    }
    md << "\n## Key codes\n\n"
          "`Keyboard.get` and the data-entry screens return the terminal's key codes. They are not\n"
          "the PC's codes and not config.ini's: a skin key's `Tag=59` in config.ini is the PC scan\n"
          "code of F1, and the script reads 14 for it. Terminal tests queue keys with\n"
          "`Ui#keys(...)`, which takes the characters as the PC keyboard gives them.\n\n";
    keyCodes(md);
    md << "\n## What the terminal does not offer\n\n"
          "These functions exist (a script that calls them compiles and runs) but always give invalid:\n\n";
    for (const Section& s : sections) {
        Documented* d = docOf(s);
        for (const Function& f : s.functions) {
            auto it = d ? d->functions.find(f.name) : decltype(d->functions.end()){};
            if (f.invalidOnly || (d && it != d->functions.end() && it->second.absent)) {
                md << "- `" << callName(s, f) << "`";
                if (d && it != d->functions.end() && it->second.absent) md << ": " << it->second.text;
                md << "\n";
            }
        }
    }
    for (bool library : {true, false}) {
        md << (library ? "\n## Standard libraries\n" : "\n## Native modules\n");
        for (const Section& s : sections) {
            if (s.library != library) continue;
            Documented* d = docOf(s);
            md << "\n### " << heading(s, d) << "\n\n";
            if (s.library) md << "Library index " << s.libraryIndex << "; called as `" << s.key << ".name(...)`.\n\n";
            else md << "`use url M \"" << s.key << "\";` (registered by `" << s.registeredBy << "`"
                    << (s.unitTestOnly ? ", in unit-test mode only" : "") << ")\n\n";
            if (!d) {
                problems->push_back(std::string(s.library ? "library " : "module ") + s.key +
                                    ": no description file has it");
            } else {
                for (const std::string& p : d->paragraphs) md << p << "\n\n";
            }
            md << "| Function | What it does |\n|---|---|\n";
            for (const Function& f : s.functions) {
                Description* desc = nullptr;
                if (d) {
                    auto it = d->functions.find(f.name);
                    if (it != d->functions.end()) desc = &it->second;
                }
                std::string signature = callName(s, f) + "(";
                if (desc) {
                    desc->used = true;
                    for (size_t i = 0; i < desc->args.size(); ++i) signature += (i ? ", " : "") + desc->args[i];
                    if (static_cast<int>(desc->args.size()) != f.argc)
                        problems->push_back(desc->where + ": " + callName(s, f) + " takes " + std::to_string(f.argc) +
                                            " arguments, the description names " + std::to_string(desc->args.size()));
                } else {
                    for (int i = 0; i < f.argc; ++i) signature += (i ? ", a" : "a") + std::to_string(i + 1);
                    problems->push_back(std::string(s.library ? "library " : "module ") + s.key + ": " + f.name +
                                        " has no description");
                }
                signature += ")";
                std::string text = desc ? desc->text : "**no description yet**";
                if (f.invalidOnly || (desc && desc->absent)) text = "**Not offered:** " + text;
                md << "| `" << cell(signature) << "` | " << cell(text) << " |\n";
            }
            if (d && !d->example.empty()) {
                md << "\nExample:\n\n```wmls\n" << d->example << "```\n";
            } else if (s.library) {
                problems->push_back("library " + s.key + ": no example");
            }
        }
    }
    for (auto& [key, d] : docs) {
        bool known = false;
        for (const Section& s : sections)
            if ((s.library ? "library " : "module ") + s.key == key) known = true;
        if (!known) problems->push_back(d.where + ": " + key + " is not registered");
        for (auto& [name, desc] : d.functions)
            if (known && !desc.used) problems->push_back(desc.where + ": " + key + " has no function " + name);
    }
    return md.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        qxcli::printVersion("qxlibdoc");
        return 0;
    }
    std::string check;
    if (!args.empty() && args[0] == "--check") {
        if (args.size() < 2) return qxcli::misuse("qxlibdoc", "--check needs the checked-in file");
        check = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return qxcli::misuse("qxlibdoc", "no output file");
    if (args[0][0] == '-') return qxcli::misuse("qxlibdoc", "unknown option " + args[0]);
    qxToolArenaInit();
    if (!WmlsLibTypedBind() || !VM_Init()) {
        std::fprintf(stderr, "qxlibdoc: the VM does not start\n");
        return 1;
    }
    std::vector<Section> sections = standardLibraries();
    std::string error;
    if (!nativeModules(&sections, &error)) {
        std::fprintf(stderr, "qxlibdoc: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> problems;
    std::map<std::string, Documented> docs;
    for (size_t i = 1; i < args.size(); ++i) readDescriptions(args[i], &docs, &problems);
    const std::string text = render(sections, docs, &problems);
    VM_Term();
    {
        std::ofstream out(args[0], std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "qxlibdoc: cannot write %s\n", args[0].c_str());
            return 1;
        }
    }
    if (!check.empty()) {
        std::ifstream in(check, std::ios::binary);
        std::stringstream was;
        was << in.rdbuf();
        if (!in || was.str() != text)
            problems.push_back(check + " is not what the build generates: copy " + args[0] + " over it");
    }
    for (const std::string& p : problems) std::fprintf(stderr, "qxlibdoc: %s\n", p.c_str());
    return problems.empty() || check.empty() ? 0 : 1;
}
