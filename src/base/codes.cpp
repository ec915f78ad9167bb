// The name table of the data type codes.
#include "base/codes.h"

const flatmap<int, std::string> typeNames = {
    {T_NULL, "null"}, {T_INT, "int"},           {T_FLOAT, "float"},
    {T_DATE, "date"}, {T_DURATION, "duration"}, {T_STRING, "text"},
};
