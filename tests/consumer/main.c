/* A minimal C application of the installed package. */
#include <pelix/pelix.h>
#include <stdio.h>
#include <string.h>

_Static_assert(sizeof(pelix_event) == 48, "pelix_event is 48 bytes");
_Static_assert(sizeof(pelix_color) == 3, "pelix_color is 3 bytes");

int main(void) {
    if (strcmp(Pelix_ErrorString(PELIX_ERR_TIMEOUT), "Timeout") != 0) {
        fprintf(stderr, "unexpected error text\n");
        return 1;
    }
    return 0;
}
