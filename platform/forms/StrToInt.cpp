/*
 * Converts decimal or hexadecimal text to a 32-bit integer with one parser behind two entry
 * points, one that reports failure and one that raises it.
 */
#include "Forms.h"

#include <limits>

namespace {

bool ParseInt(const QString& text, int& value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Nothing is left after the blanks, sign or prefix, as in "", "-" or "0x".
    if (i >= n)
        return false;
    // Accumulate in 64 bits; the limit allows -2147483648 but not +2147483648.
    const std::int64_t limit = std::int64_t(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
    std::int64_t acc = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        // acc is at most 2147483648 here, so even times 16 plus 15 it stays far inside 64 bits,
        // and the range test sees the true value.
        acc = acc * base + digit;
        if (acc > limit)
            return false;
    }
    // Written on success only; a failed parse leaves the caller's value as it was.
    value = int(negative ? -acc : acc);
    return true;
}

}  // namespace

bool TryStrToInt(const QString& text, int& value)
{
    return ParseInt(text, value);
}

int StrToInt(const QString& text)
{
    int value = 0;
    if (!ParseInt(text, value))
        throw EConvertError(QStringLiteral("'%1' n'est pas une valeur entière correcte").arg(text));
    return value;
}
