// The vocabulary tables, built in this order during static initialisation.
#include "front/lists.h"

#include "base/utils.h"
#include "query/opcode.h"
#include "values/classify.h"

// Maps each lowercase keyword to its token code. "not" shares SP_NEGATE with "!" and "is" shares
// SP_EQ with "=" in specialMap, so the word and the sign read as the same token.
const flatmap<std::string, int> keywordMap = {
    {"and", KW_AND},       {"or", KW_OR},       {"xor", KW_XOR},         {"select", KW_SELECT},
    {"from", KW_FROM},     {"having", KW_HAVING}, {"as", KW_AS},         {"where", KW_WHERE},
    {"limit", KW_LIMIT},   {"group", KW_GROUP}, {"order", KW_ORDER},     {"by", KW_BY},
    {"distinct", KW_DISTINCT}, {"desc", KW_DESC}, {"case", KW_CASE},     {"when", KW_WHEN},
    {"then", KW_THEN},     {"else", KW_ELSE},   {"end", KW_END},         {"between", KW_BETWEEN},
    {"like", KW_LIKE},     {"in", KW_IN},       {"not", SP_NEGATE},      {"is", SP_EQ},
};

// Maps each function name to its FN_ token code. Some names are spellings of one function and
// share a code: stdev and stddev, stdevp and stddevp, day and dayofweek, string and text, now and
// nowlocal.
const flatmap<std::string, int> functionMap = {
    {"sum", FN_SUM},
    {"avg", FN_AVG},
    {"stdev", FN_STDEV},           {"stddev", FN_STDEV},
    {"stdevp", FN_STDEVP},         {"stddevp", FN_STDEVP},
    {"min", FN_MIN},
    {"max", FN_MAX},
    {"count", FN_COUNT},
    {"abs", FN_ABS},
    {"format", FN_FORMAT},
    {"coalesce", FN_COALESCE},
    {"year", FN_YEAR},
    {"month", FN_MONTH},
    {"monthname", FN_MONTHNAME},
    {"week", FN_WEEK},
    {"day", FN_WDAY},              {"dayofweek", FN_WDAY},
    {"dayname", FN_WDAYNAME},
    {"dayofyear", FN_YDAY},
    {"dayofmonth", FN_MDAY},
    {"hour", FN_HOUR},
    {"minute", FN_MINUTE},
    {"second", FN_SECOND},
    {"encrypt", FN_ENCRYPT},
    {"decrypt", FN_DECRYPT},
    {"inc", FN_INC},
    {"ceil", FN_CEIL},
    {"floor", FN_FLOOR},
    {"acos", FN_ACOS},
    {"asin", FN_ASIN},
    {"atan", FN_ATAN},
    {"cos", FN_COS},
    {"sin", FN_SIN},
    {"tan", FN_TAN},
    {"exp", FN_EXP},
    {"log", FN_LOG},
    {"log2", FN_LOG2},
    {"log10", FN_LOG10},
    {"sqrt", FN_SQRT},
    {"rand", FN_RAND},
    {"upper", FN_UPPER},
    {"lower", FN_LOWER},
    {"base64_encode", FN_BASE64_ENCODE},
    {"base64_decode", FN_BASE64_DECODE},
    {"len", FN_LEN},
    {"substr", FN_SUBSTR},
    {"md5", FN_MD5},
    {"sha1", FN_SHA1},
    {"sha256", FN_SHA256},
    {"string", FN_STRING},         {"text", FN_STRING},
    {"int", FN_INT},
    {"float", FN_FLOAT},
    {"round", FN_ROUND},
    {"pow", FN_POW},
    {"cbrt", FN_CBRT},
    {"now", FN_NOW},               {"nowlocal", FN_NOW},
    {"nowgm", FN_NOWGM},
    {"date", FN_DATE},
    {"duration", FN_DURATION},
    {"sip", FN_SIP},
};

// The words that open or qualify a join, kept in a table apart from keywordMap.
const flatmap<std::string, int> joinMap = {
    {"join", KW_JOIN}, {"inner", KW_INNER}, {"left", KW_LEFT}, {"cross", KW_CROSS},
};

// Operator and punctuation signs and their token codes. Three keys are two characters long: "<>",
// "<=" and ">=".
const flatmap<std::string, int> specialMap = {
    {"=", SP_EQ},      {"<>", SP_NOEQ},   {"<", SP_LESS},    {"<=", SP_LESSEQ}, {">", SP_GREAT},
    {">=", SP_GREATEQ}, {"!", SP_NEGATE}, {"'", SP_SQUOTE},  {"\"", SP_DQUOTE}, {",", SP_COMMA},
    {"(", SP_LPAREN},  {")", SP_RPAREN},  {"*", SP_STAR},    {"/", SP_DIV},     {"%", SP_MOD},
    {"^", SP_CARROT},  {"-", SP_MINUS},   {"+", SP_PLUS},
};

// Maps a date style number to a strftime-style pattern. A style below 100 writes a two-digit year
// (%y), and the same style plus 100 writes a four-digit year (%Y); for example, 3 gives "%d/%m/%y"
// and 103 gives "%d/%m/%Y". Styles 119, 126, 127, 130, 131, 136, 137, 140 and 141 have only the
// four-digit form.
const flatmap<int, std::string> dateFmtCodes = {
    {1, "%m/%d/%y"},                   {101, "%m/%d/%Y"},
    {2, "%y.%m.%d"},                   {102, "%Y.%m.%d"},
    {3, "%d/%m/%y"},                   {103, "%d/%m/%Y"},
    {4, "%d.%m.%y"},                   {104, "%d.%m.%Y"},
    {5, "%d-%m-%y"},                   {105, "%d-%m-%Y"},
    {6, "%d %b %y"},                   {106, "%d %b %Y"},
    {7, "%b %d, %y"},                  {107, "%b %d, %Y"},
    {8, "%I:%M:%S"},                   {108, "%I:%M:%S"},
    {9, "%b %d %y %I:%M:%S:mmmm%p"},   {109, "%b %d %Y %I:%M:%S:mmmm%p"},
    {10, "%m-%d-%y"},                  {110, "%m-%d-%Y"},
    {11, "%y/%m/%d"},                  {111, "%Y/%m/%d"},
    {12, "%y%m%d"},                    {112, "%Y%m%d"},
    {13, "%d %b %y %H:%M:%S:mmm"},     {113, "%d %b %Y %H:%M:%S:mmm"},
    {14, "%H:%M:%S:mmm"},              {114, "%H:%M:%S:mmm"},
    {15, "%y-%m-%d"},                  {115, "%Y-%m-%d"},
    {20, "%y-%m-%d %H:%M:%S"},         {120, "%Y-%m-%d %H:%M:%S"},
    {21, "%y-%m-%d %H:%M:%S.mmm"},     {121, "%Y-%m-%d %H:%M:%S.mmm"},
                                       {119, "%b %d %Y %I:%M:%S%p"},
                                       {126, "%Y-%m-%dT%H:%M:%S.mmm"},
                                       {127, "%Y-%m-%dT%H:%M:%S.mmmZ"},
                                       {130, "%d %b %Y %I:%M:%S:mmm%p"},
                                       {131, "%d/%b/%Y %I:%M:%S:mmm%p"},
                                       {136, "%Y-%m-%dT%H:%M:%S"},
                                       {137, "%Y-%m-%dT%H:%M:%SZ"},
                                       {140, "%d %b %Y %I:%M:%S%p"},
                                       {141, "%d/%b/%Y %I:%M:%S%p"},
};

// Function token code -> opcode number. The codes without an entry are generated specially.
const flatmap<int, int> functionCode = {
    {FN_FORMAT, FUNC_FORMAT},     {FN_YEAR, FUNCYEAR},         {FN_MONTH, FUNCMONTH},
    {FN_MONTHNAME, FUNCMONTHNAME}, {FN_WEEK, FUNCWEEK},        {FN_WDAY, FUNCWDAY},
    {FN_WDAYNAME, FUNCWDAYNAME},  {FN_YDAY, FUNCYDAY},         {FN_MDAY, FUNCMDAY},
    {FN_HOUR, FUNCHOUR},          {FN_MINUTE, FUNCMINUTE},     {FN_SECOND, FUNCSECOND},
    {FN_CEIL, FUNC_CIEL},         {FN_FLOOR, FUNC_FLOOR},      {FN_ACOS, FUNC_ACOS},
    {FN_ASIN, FUNC_ASIN},         {FN_ATAN, FUNC_ATAN},        {FN_COS, FUNC_COS},
    {FN_SIN, FUNC_SIN},           {FN_TAN, FUNC_TAN},          {FN_EXP, FUNC_EXP},
    {FN_LOG, FUNC_LOG},           {FN_LOG2, FUNC_LOG2},        {FN_LOG10, FUNC_LOG10},
    {FN_SQRT, FUNC_SQRT},         {FN_RAND, FUNC_RAND},        {FN_UPPER, FUNC_UPPER},
    {FN_LOWER, FUNC_LOWER},       {FN_BASE64_ENCODE, FUNC_BASE64_ENCODE},
    {FN_BASE64_DECODE, FUNC_BASE64_DECODE}, {FN_HEX_ENCODE, FUNC_HEX_ENCODE},
    {FN_HEX_DECODE, FUNC_HEX_DECODE}, {FN_LEN, FUNC_LEN},      {FN_SUBSTR, FUNC_SUBSTR},
    {FN_MD5, FUNC_MD5},           {FN_SHA1, FUNC_SHA1},        {FN_SHA256, FUNC_SHA256},
    {FN_ROUND, FUNC_ROUND},       {FN_CBRT, FUNC_CBRT},        {FN_NOW, FUNC_NOW},
    {FN_NOWGM, FUNC_NOWGM},       {FN_SIP, FUNC_SIP},
};

// Turns the argument of a date format into a pattern. The argument is either a pattern written out
// in full or a style number from dateFmtCodes. When the text itself is returned, the pointer is
// text's own buffer and is good only while text lives and is not changed.
const char* dateFormatCode(const std::string& text) {
    // Text that isInt does not accept is taken to be a pattern of its own and is passed through as
    // it is.
    if (!isInt(text.c_str())) return text.c_str();
    // Style numbers are small: anything that does not fit an int matches no format either.
    if (text.size() > 9) error(text, " does not match any date formats");
    // Text that passes the length check holds at most nine characters, which stays below the int
    // limit, so stoi can parse it without overflow. For example, "120" finds "%Y-%m-%d %H:%M:%S".
    auto it = dateFmtCodes.find(std::stoi(text));
    // A number that fits an int but names no style, such as 16 or 22, raises the same error as one
    // that is too long.
    if (it == dateFmtCodes.end()) error(text, " does not match any date formats");
    // Points into the table's own string, which lives as long as the global table does.
    return it->second.c_str();
}
