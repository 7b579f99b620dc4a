/*
 * Maps each error code to a fixed English text for C callers. The texts are string literals, so
 * the pointer returned stays valid for the whole run and is never freed; a code outside the listed
 * ones gives "Unknown error".
 */
#include "pelix/pelix.h"

extern "C" PELIX_API const char* Pelix_ErrorString(int code) {
    switch (code) {
        case PELIX_OK:
            return "OK";
        case PELIX_ERR_INVALID_ARGUMENT:
            return "Invalid argument";
        case PELIX_ERR_INVALID_HANDLE:
            return "Invalid handle";
        case PELIX_ERR_NOT_CONNECTED:
            return "Not connected";
        case PELIX_ERR_TIMEOUT:
            return "Timeout";
        case PELIX_ERR_IO:
            return "I/O error";
        case PELIX_ERR_INTERNAL:
            return "Internal error";
        case PELIX_ERR_NOT_SUPPORTED:
            return "Not supported";
        case PELIX_ERR_PARSE:
            return "Parse error";
        default:
            return "Unknown error";
    }
}
