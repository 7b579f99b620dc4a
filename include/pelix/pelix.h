#ifndef PELIX_H
#define PELIX_H

/* The Pelix C interface. */

#include "pelix/pelix_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed English text of a result code; "Unknown error" for any other value.
   The text is static: never free it. */
PELIX_API const char* Pelix_ErrorString(int code);

#ifdef __cplusplus
}
#endif

#endif /* PELIX_H */
