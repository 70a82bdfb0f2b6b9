// The application thread's locale. Terminal texts are ISO 8859-1 bytes and
// numbers are read and printed with '.': the interpreter and every native
// module run in the "C" locale. The GTK thread follows the user's locale
// (gtk_init sets it for the process), so the application thread takes a
// "C" locale object of its own with uselocale for as long as this object
// lives: TRE then takes each byte as one character, and strtod and printf
// keep '.' as the decimal point, whatever the process's locale says.
#pragma once

#include <clocale>
#include <locale.h>

class ThreadCLocale {
public:
    ThreadCLocale() : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
        if (locale_) previous_ = uselocale(locale_);
    }
    ~ThreadCLocale() {
        if (!locale_) return;
        uselocale(previous_);
        freelocale(locale_);
    }
    ThreadCLocale(const ThreadCLocale&) = delete;
    ThreadCLocale& operator=(const ThreadCLocale&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};
