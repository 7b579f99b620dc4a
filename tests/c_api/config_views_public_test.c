/* Parsing and views as a C program sees them, through the shared library. */
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "pelix/pelix.h"

/* Each check function answers 0, or the line of the first failed check. */
#define CHECK(cond)          \
    do {                     \
        if (!(cond)) {       \
            return __LINE__; \
        }                    \
    } while (0)

/* True only for a non-null text equal to want, so a NULL result fails the check rather than
   reaching strcmp. */
static int text_is(const char* got, const char* want) {
    return got != NULL && strcmp(got, want) == 0;
}

/* Channel "b" is written before "a" and has no id, zone "big" is 65535 by 65535, zone "m" has the
   capitalised type "Matrix", and module "t0" lacks pollingRateMs and connection. */
static const char kDocument[] =
    "{\"team\":\"t\","
    " \"channels\":{"
    "  \"b\":{\"length\":10,\"zones\":["
    "   {\"id\":\"big\",\"type\":\"matrix\",\"rows\":65535,\"cols\":65535},"
    "   {\"id\":\"m\",\"type\":\"Matrix\",\"rows\":4,\"cols\":8},"
    "   {\"id\":\"s\",\"type\":\"strip\",\"length\":60}]},"
    "  \"a\":{\"id\":\"left\",\"length\":5}},"
    " \"sensors\":["
    "  {\"id\":\"t1\",\"type\":\"temp\",\"pollingRateMs\":250,\"connection\":\"AIO\"},"
    "  {\"id\":\"t0\",\"type\":\"imu\"}]}";

/* Answers 0, or the line of the first failed check through CHECK. */
int pelix_test_c_config_views(void) {
    pelix_config_impl* config = NULL;
    const pelix_channel_impl* left;
    const pelix_channel_impl* right;
    const pelix_module_impl* module;
    /* The length comes from strlen, so the terminating NUL is not part of the parsed text. */
    CHECK(pelix_ParseConfig(kDocument, strlen(kDocument), &config) == PELIX_OK);
    CHECK(config != NULL);

    /* Channels in ascending order of their member names, zones as written. */
    CHECK(pelix_ConfigGetChannelCount(config) == 2);
    /* Index 0 is member "a" (id "left") because "a" sorts before "b"; index 1 is "b", which has no
       id and is expected to report its member name. */
    left = pelix_ConfigGetChannel(config, 0);
    right = pelix_ConfigGetChannel(config, 1);
    CHECK(text_is(pelix_ChannelGetId(left), "left"));
    /* A channel without zones has count 0 and no zone at index 0. */
    CHECK(pelix_ChannelGetZoneCount(left) == 0);
    CHECK(pelix_ChannelGetZone(left, 0) == NULL);
    CHECK(text_is(pelix_ChannelGetId(right), "b"));
    CHECK(pelix_ChannelGetZoneCount(right) == 3);
    CHECK(text_is(pelix_ZoneGetId(pelix_ChannelGetZone(right, 0)), "big"));
    /* 65535 * 65535 = 4294836225, which still fits in 32 unsigned bits. */
    CHECK(pelix_ZoneGetLedCount(pelix_ChannelGetZone(right, 0)) == 4294836225u);
    CHECK(text_is(pelix_ZoneGetId(pelix_ChannelGetZone(right, 1)), "m"));
    /* "Matrix" with a capital still gives rows * cols, 4 * 8 = 32. */
    CHECK(pelix_ZoneGetLedCount(pelix_ChannelGetZone(right, 1)) == 32u);
    CHECK(text_is(pelix_ZoneGetId(pelix_ChannelGetZone(right, 2)), "s"));
    /* A strip's LED count is its length, 60. */
    CHECK(pelix_ZoneGetLedCount(pelix_ChannelGetZone(right, 2)) == 60u);

    /* Modules keep array order, t1 before t0; they are not sorted. */
    CHECK(pelix_ConfigGetModuleCount(config) == 2);
    module = pelix_ConfigGetModule(config, 0);
    CHECK(text_is(pelix_ModuleGetId(module), "t1"));
    CHECK(text_is(pelix_ModuleGetType(module), "temp"));
    CHECK(pelix_ModuleGetPollingRateMs(module) == 250);
    /* "AIO" maps to 4, the same number the connection-text table turns back into "AIO". */
    CHECK(pelix_ModuleGetConnectionType(module) == 4);
    module = pelix_ConfigGetModule(config, 1);
    CHECK(text_is(pelix_ModuleGetId(module), "t0"));
    CHECK(text_is(pelix_ModuleGetType(module), "imu"));
    /* Absent fields read as 0. */
    CHECK(pelix_ModuleGetPollingRateMs(module) == 0);
    CHECK(pelix_ModuleGetConnectionType(module) == 0);

    /* Indices outside 0 .. count - 1. */
    CHECK(pelix_ConfigGetChannel(config, -1) == NULL);
    CHECK(pelix_ConfigGetChannel(config, 2) == NULL);
    CHECK(pelix_ConfigGetChannel(config, INT_MIN) == NULL);
    CHECK(pelix_ChannelGetZone(right, 3) == NULL);
    CHECK(pelix_ChannelGetZone(right, -1) == NULL);
    CHECK(pelix_ConfigGetModule(config, 2) == NULL);
    CHECK(pelix_ConfigGetModule(config, -1) == NULL);

    pelix_FreeConfig(config);
    return 0;
}

/* Every getter given NULL answers 0 or NULL, and both free functions accept NULL. */
int pelix_test_c_config_null_views(void) {
    CHECK(pelix_ConfigGetChannelCount(NULL) == 0);
    CHECK(pelix_ConfigGetChannel(NULL, 0) == NULL);
    CHECK(pelix_ChannelGetId(NULL) == NULL);
    CHECK(pelix_ChannelGetZoneCount(NULL) == 0);
    CHECK(pelix_ChannelGetZone(NULL, 0) == NULL);
    CHECK(pelix_ZoneGetId(NULL) == NULL);
    CHECK(pelix_ZoneGetLedCount(NULL) == 0);
    CHECK(pelix_ConfigGetModuleCount(NULL) == 0);
    CHECK(pelix_ConfigGetModule(NULL, 0) == NULL);
    CHECK(pelix_ModuleGetId(NULL) == NULL);
    CHECK(pelix_ModuleGetType(NULL) == NULL);
    CHECK(pelix_ModuleGetPollingRateMs(NULL) == 0);
    CHECK(pelix_ModuleGetConnectionType(NULL) == 0);
    pelix_FreeConfig(NULL);
    pelix_FreeString(NULL);
    return 0;
}

/* Answers 0, or 1000 + case for a wrong code, 2000 + case for a bad result on success, 3000 + case
   for an out-parameter written on failure. */
int pelix_test_c_config_parse_results(void) {
    static const struct {
        const char* text;
        size_t length; /* 0: strlen */
        pelix_error expected;
    } kCases[] = {
        {"{}", 0, PELIX_OK},
        {"[1,2]", 0, PELIX_OK}, /* valid JSON, not an object: no channels */
        {"{", 0, PELIX_ERR_PARSE},
        {"{} // comment", 0, PELIX_ERR_PARSE},
        {"{}x", 0, PELIX_ERR_PARSE},
        {"{}\0{}", 5, PELIX_ERR_PARSE}, /* a raw NUL is never JSON */
        {"{}trailing", 2, PELIX_OK},    /* only the first length bytes count */
        {"{\"channels\":{\"c\":{\"length\":\"60\"}}}", 0, PELIX_ERR_PARSE}, /* type error */
        {"{\"bitmaps\":[{\"id\":\"b\",\"type\":1}]}", 0, PELIX_ERR_PARSE},  /* type error */
    };
    size_t i;
    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        /* The case's own address serves only as a marker to compare against; it is never read as a
           config. */
        pelix_config_impl* sentinel = (pelix_config_impl*)&kCases[i];
        pelix_config_impl* config = sentinel;
        /* A length of 0 in the table means strlen, so length 0 itself is tested elsewhere. */
        size_t length = kCases[i].length ? kCases[i].length : strlen(kCases[i].text);
        pelix_error got = pelix_ParseConfig(kCases[i].text, length, &config);
        if (got != kCases[i].expected) {
            return 1000 + (int)i;
        }
        if (got == PELIX_OK) {
            /* Every accepted case must write a new pointer and yield no channels and no modules. */
            if (config == sentinel || pelix_ConfigGetChannelCount(config) != 0 ||
                pelix_ConfigGetModuleCount(config) != 0) {
                return 2000 + (int)i;
            }
            pelix_FreeConfig(config);
        } else if (config != sentinel) {
            return 3000 + (int)i; /* written on failure */
        }
    }
    return 0;
}

/* Null text, null out-pointer and zero length each fail, and config is never written. */
int pelix_test_c_config_bad_arguments(void) {
    pelix_config_impl* config = NULL;
    CHECK(pelix_ParseConfig(NULL, 2, &config) == PELIX_ERR_INVALID_ARGUMENT);
    CHECK(pelix_ParseConfig("{}", 2, NULL) == PELIX_ERR_INVALID_ARGUMENT);
    CHECK(pelix_ParseConfig("{}", 0, &config) == PELIX_ERR_INVALID_ARGUMENT);
    CHECK(config == NULL);
    return 0;
}

/* 0 to 4 have names; every other value, negatives and extremes included, reads "Unknown". */
int pelix_test_c_config_connection_texts(void) {
    static const struct {
        int type;
        const char* text;
    } kCases[] = {{0, "I2C"},      {1, "SPI"},           {2, "UART"},
                  {3, "DIO"},      {4, "AIO"},           {5, "Unknown"},
                  {-1, "Unknown"}, {INT_MIN, "Unknown"}, {INT_MAX, "Unknown"}};
    size_t i;
    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        if (!text_is(pelix_ModuleConnectionTypeToString(kCases[i].type), kCases[i].text)) {
            return 1000 + (int)i;
        }
    }
    return 0;
}

/* A view tree needs neither its text nor the parse that made it: texts are
   the views' own copies. */
int pelix_test_c_config_views_outlive_parse(void) {
    /* A writable array, so the text can be overwritten after the first parse. */
    char text[] =
        "{\"channels\":{\"c\":{\"id\":\"first\",\"length\":3,"
        "\"zones\":[{\"id\":\"z1\",\"type\":\"strip\",\"length\":3}]}},"
        "\"sensors\":[{\"id\":\"mod\",\"type\":\"kind\"}]}";
    pelix_config_impl* first = NULL;
    pelix_config_impl* second = NULL;
    const char* zoneId;
    CHECK(pelix_ParseConfig(text, strlen(text), &first) == PELIX_OK);
    /* Keeps the zone id pointer from before the text is overwritten. */
    zoneId = pelix_ZoneGetId(pelix_ChannelGetZone(pelix_ConfigGetChannel(first, 0), 0));
    /* Leaves "{}" followed by spaces at the same strlen, which parses as an empty document. */
    memset(text, ' ', strlen(text));
    text[0] = '{';
    text[1] = '}';
    /* A second parse and free in between must not disturb the first tree. */
    CHECK(pelix_ParseConfig(text, strlen(text), &second) == PELIX_OK);
    pelix_FreeConfig(second);
    /* The first tree's texts are still intact, so the views hold copies rather than pointers into
       the source text. */
    CHECK(text_is(zoneId, "z1"));
    CHECK(text_is(pelix_ChannelGetId(pelix_ConfigGetChannel(first, 0)), "first"));
    CHECK(text_is(pelix_ModuleGetType(pelix_ConfigGetModule(first, 0)), "kind"));
    pelix_FreeConfig(first);
    return 0;
}
