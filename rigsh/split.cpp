// Word splitting of a command line, in place: white space separates words,
// quotes hold white space inside a word, a backslash takes the next
// character.  Quotes and backslashes stay in the words.
#include "rigsh/rigsh.h"

namespace {

bool rigsh_is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int rigsh_split(char *line, char **words, int max)
{
    int n = 0;
    char *p = line;
    while (n < max) {
        while (*p && rigsh_is_blank(*p))
            p++;
        if (!*p)
            break;
        words[n++] = p;
        char quote = 0;
        for (; *p; p++) {
            if (*p == '\\') {
                if (!p[1]) {
                    // A backslash ending the line escapes nothing; alone it is no word.
                    *p = '\0';
                    if (!*words[n - 1])
                        n--;
                    break;
                }
                p++;
            } else if (quote) {
                if (*p == quote)
                    quote = 0;
            } else if (*p == '\'' || *p == '"') {
                quote = *p;
            } else if (rigsh_is_blank(*p)) {
                *p++ = '\0';
                break;
            }
        }
    }
    words[n] = nullptr;
    return n;
}
