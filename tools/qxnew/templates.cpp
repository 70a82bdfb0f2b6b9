// The files of a new application (see templates.h): the application module
// with its one screen, the system package that starts it, a unit test and a
// UI test, the README with the three commands, and run.sh, which builds the
// packages and runs the terminal. The tests pass as written; the expected
// texts in them are worked out for the 21 x 8 display of the project's skin.
#include "tools/qxnew/templates.h"

namespace qxnew {

namespace {

// The application module, written to @NAME@/@NAME@.wmls. Its screen texts are what the UI tests
// and the README read back, so a change here must be matched there. With the name "demo", centred
// puts (21 - 4) div 2 = 8 blanks on the left and 9 on the right of the title line. show pads the
// count line "Count: 2" to 21 characters with 13 blanks. A key other than 13, 8 or 27 reaches
// continue before show, so it neither changes the count nor redraws.
constexpr const char* kApp = R"QX(// The application "@NAME@": one screen that counts the ENTER presses; CLEAR
// starts the count again and CANCEL ends the application. The system package
// (qxvm/qxvm.wmls) calls start() from its "init", run(0) as its "main" loop
// and stop() from its "term"; the tests in tests/ call the same functions.
//
// The screen, on the skin's display of 21 columns and 8 lines:
//   line 0   the name, centred, in reverse video
//   line 2   Hello!
//   line 4   Count: N
//   line 6   ENTER +1   CLEAR 0
//   line 7   CANCEL Ends
//
// Keyboard.get gives terminal key codes: ENTER 13, CLEAR 8, CANCEL 27,
// digits as their characters ("1" is 49), F1 to F4 14 to 17.

extern function start() {
    Log.info("@NAME@ started");
    return true;
}

extern function stop() {
    Log.info("@NAME@ stopped");
    return true;
}

// The text centred in a field of width blanks (an odd free width puts the
// extra blank on the right); a longer text is cut to the width.
extern function centred(text, width) {
    if (String.length(text) >= width) return String.subString(text, 0, width);
    var left = (width - String.length(text)) div 2;
    var line = "";
    for (var i = 0; i < left; i++) line += " ";
    line += text;
    while (String.length(line) < width) line += " ";
    return line;
}

// The text of the count line.
extern function countText(count) {
    return "Count: " + count;
}

// Writes text on a line of the display, padded to its width, in style 0
// (normal), 1 (underline) or 2 (reverse video).
function show(line, text, style) {
    var width = Display.mColumns();
    while (String.length(text) < width) text += " ";
    Display.putString(line, 0, style, text);
}

// Draws the whole screen for a count.
extern function screen(count) {
    Display.clear();
    show(0, centred("@NAME@", Display.mColumns()), 2);
    show(2, "Hello!", 0);
    show(4, countText(count), 0);
    show(6, "ENTER +1   CLEAR 0", 0);
    show(7, "CANCEL Ends", 0);
}

// The main loop: reads keys until CANCEL and returns the count. With
// idleLimit above 0 it also ends after that many seconds without a key
// (0: it never does), so a test can run it on queued keys.
extern function run(idleLimit) {
    var count = 0;
    var idle = 0;
    screen(count);
    while (idleLimit <= 0 || idle < idleLimit) {
        var key = Keyboard.get(1000);
        if (key == 0) {
            idle++;
            continue;
        }
        idle = 0;
        if (key == 27) break;
        if (key == 13) count++;
        else if (key == 8) count = 0;
        else continue;
        show(4, countText(count), 0);
    }
    Log.info("@NAME@ ended with count " + count);
    return count;
}
)QX";

constexpr const char* kSystemPackage = R"QX(// The system package: the terminal calls its "init" at start-up, "main" as
// its main loop and "term" at shut-down (qxvm runs package://qxvm/qxvm.wmlsc).
// Here they hand over to the application @NAME@. When "main" returns (CANCEL
// on the application's screen) the terminal shuts down.
use url App "package://@NAME@/@NAME@.wmlsc";

extern function init() {
    return App#start();
}

extern function main() {
    App#run(0);
}

extern function term() {
    App#stop();
}

// The name the terminal shows for the application (the window's tray icon).
extern function MODULE_NAME() {
    return "@NAME@";
}

extern function MODULE_VERSION() {
    return "1.0.0.0";
}
)QX";

constexpr const char* kUnitTest = R"QX(// Unit tests of @NAME@: every exported function without arguments is a
// test. It passes when it returns true; a returned text says what went
// wrong. Run them with "qxtest tests" in the application's folder.
use url App "package://@NAME@/@NAME@.wmlsc";

// "" when got is want, else what went wrong. (typeof gives 4 for invalid,
// and a comparison with invalid is itself invalid: the types come first.)
function check(what, got, want) {
    if (typeof got == typeof want) {
        if (typeof got == 4) return "";
        if (got == want) return "";
    }
    return what + ": expected \"" + want + "\", got \"" + got + "\"; ";
}

extern function testCountText() {
    var e = "";
    e += check("no presses", App#countText(0), "Count: 0");
    e += check("twelve presses", App#countText(12), "Count: 12");
    if (e == "") return true;
    return e;
}

extern function testCentred() {
    var e = "";
    e += check("even room", App#centred("AB", 6), "  AB  ");
    e += check("odd room: the extra blank on the right", App#centred("ABC", 8), "  ABC   ");
    e += check("no room", App#centred("ABCDEF", 4), "ABCD");
    e += check("empty", App#centred("", 3), "   ");
    if (e == "") return true;
    return e;
}
)QX";

constexpr const char* kUiTest = R"QX(// UI tests of @NAME@: keys are queued first, then the flow runs and reads
// them (once the queue is empty a key read returns at once with no key, as
// if the user walked away); then the display lines, the log and the result
// are checked. The module package://libs#test/ui.wmlsc exists in unit-test
// mode (docs/TESTING-APPS.md of QxVM lists its functions).
use url Ui "package://libs#test/ui.wmlsc";
use url App "package://@NAME@/@NAME@.wmlsc";

function check(what, got, want) {
    if (typeof got == typeof want) {
        if (typeof got == 4) return "";
        if (got == want) return "";
    }
    return what + ": expected \"" + want + "\", got \"" + got + "\"; ";
}

extern function testEnterCountsAndCancelEnds() {
    Ui#key("Return");
    Ui#key("Return");
    Ui#key("Escape");                        // CANCEL
    var e = "";
    e += check("run gives the count", App#run(1), 2);
    e += check("title", Ui#line(0), "@TITLE@");
    e += check("title in reverse video", Ui#attrs(0), "222222222222222222222");
    e += check("count", Ui#line(4), "Count: 2             ");
    e += check("keys hint", Ui#line(7), "CANCEL Ends          ");
    e += check("logged", String.find(Ui#log(), "@NAME@ ended with count 2") >= 0, true);
    if (e == "") return true;
    return e;
}

extern function testClearStartsAgain() {
    Ui#key("Return");
    Ui#key("Return");
    Ui#key("Return");
    Ui#key("BackSpace");                     // CLEAR
    Ui#key("Return");
    Ui#key("Escape");
    var e = "";
    e += check("run gives the count", App#run(1), 1);
    e += check("the count reached 3 on the way", Ui#seen("Count: 3"), 4);
    e += check("count", Ui#line(4), "Count: 1             ");
    if (e == "") return true;
    return e;
}

extern function testOtherKeysChangeNothing() {
    Ui#keys("7");
    Ui#key("F1");
    Ui#key("Return");
    var e = "";
    e += check("run ends when the keys run out", App#run(1), 1);
    e += check("count", Ui#line(4), "Count: 1             ");
    if (e == "") return true;
    return e;
}
)QX";

// The README, written to README.md. Its test output line counts the tests of the two test files, 2
// unit and 3 UI tests, so "5 passed" goes stale when a test is added or removed; its control
// example shows the same title and count lines as the UI tests.
constexpr const char* kReadme = R"QX(# @NAME@

A terminal application made by `qxnew @NAME@`: one screen that counts the
ENTER presses (CLEAR starts the count again, CANCEL ends the application),
its unit and UI tests, and a terminal to run it in. Change it into yours:
the screens are `@NAME@/@NAME@.wmls`, the tests `tests/`.

## The three commands

Run it in the terminal's window. Click the skin's keys or type on the PC
keyboard: Enter is ENTER, Backspace is CLEAR, Esc is CANCEL, Shift the
ALPHA key. CANCEL ends the application and closes the window.

```sh no-run: opens a window
./run.sh
```

Run it headless: the same terminal without a window. `./run.sh --console`
draws the display in this text terminal and reads the PC keyboard (Ctrl+C
ends it); `./run.sh --control` is driven by a program, one JSON request per
line on its input and one JSON reply line each on its output:

```sh
./run.sh --control <<'EOF'
{"op":"wait","text":"Count: 0"}
{"op":"keys","keys":["Return","Return"],"settle_ms":300}
{"op":"keys","keys":["Escape"],"settle_ms":300}
EOF
```

```output
{"ok":true,"lines":["@TITLE@","                     ","Hello!               ","                     ","Count: 0             ",...]}
{"ok":true,"lines":[...,"Count: 2             ",...],"attrs":[...]}
{"ok":true,"lines":[...],"attrs":[...]...}
{"ok":true,"exit":0...}
```

`wait` answers once a line of the display holds its text; `keys` with
`settle_ms` answers once the application has read the keys and the display
has been still that long, with the display in the reply. CANCEL ends the
application (the replies from then on say `"ended":true`), and the end of
the input quits the terminal.

Run the tests:

```sh
qxtest tests
```

```output
5 passed, 0 failed
```

## What is where

| Path | What it is |
|---|---|
| `@NAME@/@NAME@.wmls` | the application: the package `@NAME@` (every `.wmls` of the folder is one of its modules) |
| `qxvm/qxvm.wmls` | the system package: the terminal calls its `init`, `main` and `term`, which start, run and stop the application |
| `tests/@NAME@_test.wmls` | unit tests: the application's functions, with results worked out by hand |
| `tests/@NAME@_ui_test.wmls` | UI tests: queued keys, then the display, the log and the result |
| `tests/@NAME@` | a link to `../@NAME@`, so the tests reach the application as `package://@NAME@/...` |
| `config.ini` | the terminal's settings: the QxPos skin (a 21 x 8 display) and the system keys of `[ApplicationData]` |
| `run.sh` | compiles and packs `qxvm/` and `@NAME@/`, then runs `qxvm` in `terminal/` with its options |
| `terminal/` | the terminal's working folder, made by `run.sh`: the packages (moved into the terminal's storage, `$RST` and `R000`..., when it starts), the application's files and the log `$LG$` (ISO 8859-1: `iconv -f latin1 'terminal/$LG$'`) |

A module of the package calls another with `use url Other
"package://@NAME@/other.wmlsc";` and `Other#function()`. QxVM's README
tells the rest: the libraries, the control channel, the window;
`TESTING-APPS.md` how to test an application; `WMLSCRIPT.md` the language.
)QX";

// run.sh, made executable by qxnew. The @QXVM@, @QXC@, @QXPACK@, @STUBS@ and @SKIN@ places sit
// inside single quotes, which is why qxnew passes those paths through shellQuoted. @NAME@ in "pack
// @NAME@" stands unquoted, which the name rule of letters, digits and _ allows. The set -- inside
// pack resets only the function's own positional parameters to collect the compiled modules, so
// the options given to run.sh still reach qxvm at the final exec. A module qxc cannot compile
// removes the module folder and ends the script with status 1 before that package is packed.
constexpr const char* kRunScript = R"QX(#!/bin/sh
# Builds the packages of this folder and runs the terminal on them. Its
# working folder is terminal/: the packages and the skin's files are copied
# there at every run; the application's files and the log "$LG$" stay.
#   ./run.sh              the terminal in its window
#   ./run.sh --console    the display and keys in this text terminal
#   ./run.sh --control    driven by JSON lines on stdin (README.md)
# Its options go to qxvm. The QxVM programs and files are those qxnew found
# when it made this folder; the environment variables QXVM, QXC, QXPACK,
# QXVM_STUBS and QXVM_SKIN choose others.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
qxvm=${QXVM:-'@QXVM@'}
qxc=${QXC:-'@QXC@'}
qxpack=${QXPACK:-'@QXPACK@'}
stubs=${QXVM_STUBS:-'@STUBS@'}
skin=${QXVM_SKIN:-'@SKIN@'}
for tool in "$qxvm" "$qxc" "$qxpack"; do
    if [ ! -x "$tool" ]; then
        echo "run.sh: $tool is not there: set QXVM, QXC and QXPACK (see the top of run.sh)" >&2
        exit 1
    fi
done

work="$here/terminal"
mkdir -p "$work"
modules=$(mktemp -d)

# Compiles every .wmls of the folder $1 and packs them into terminal/$1.qxtar.
pack() {
    package=$1
    set --
    for source in "$here/$package"/*.wmls; do
        module="$modules/$(basename "$source" .wmls).wmlsc"
        if ! "$qxc" -o "$module" "$source"; then
            rm -rf "$modules"
            exit 1
        fi
        set -- "$@" "$module"
    done
    "$qxpack" -o "$work/$package.qxtar" "$@"
    rm -f "$@"
}
pack qxvm
pack @NAME@
rm -rf "$modules"

cp "$stubs"/*.qxtar "$work"/
cp "$here/config.ini" "$work"/
for file in skins.lst icon.ico logo.bmp; do
    if [ -f "$skin/$file" ]; then cp "$skin/$file" "$work"/; fi
done
cd "$work"
exec "$qxvm" "$@"
)QX";

// Written to .gitignore: keeps out terminal/, which run.sh makes and refills at every run.
constexpr const char* kGitignore = R"QX(# The terminal's working folder, made by run.sh.
terminal/
)QX";

}  // namespace

// The files main writes, in this order, each at its path under the new folder with @NAME@ replaced
// by the name. main makes the folders @NAME@/, qxvm/ and tests/ before it uses this table. The
// executable flag makes main chmod the file to 0755, which run.sh needs to be started as ./run.sh.
const Template kTemplates[] = {
    {"@NAME@/@NAME@.wmls", kApp, false},
    {"qxvm/qxvm.wmls", kSystemPackage, false},
    {"tests/@NAME@_test.wmls", kUnitTest, false},
    {"tests/@NAME@_ui_test.wmls", kUiTest, false},
    {"README.md", kReadme, false},
    {"run.sh", kRunScript, true},
    {".gitignore", kGitignore, false},
};
// Counted here, where the array's size is known; templates.h declares kTemplates without a bound,
// so sizeof cannot be taken there, and adding an entry above needs no other change.
const unsigned kTemplateCount = sizeof kTemplates / sizeof kTemplates[0];

}  // namespace qxnew
