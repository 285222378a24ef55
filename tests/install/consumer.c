/* A program built against an installed Zembra, the way a user would. */
#include <stdio.h>
#include <zembra/util.h>

int main(void) {
    char text[32];
    format_number(2000000000000ULL, text, 0, 0);
    printf("%s %s\n", versionString(), text);
    return 0;
}
