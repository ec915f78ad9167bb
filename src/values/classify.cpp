// Value text classification and durations.
#include "values/classify.h"

#include "front/query.h"

bool is_number(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isInt(const char* text) {
    if (*text == '-') ++text;
    if (*text == 0) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}
