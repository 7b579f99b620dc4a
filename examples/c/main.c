/* A tour of the Pelix C interface with one Orbline device.
 *
 *   pelix-example-c PORT [CONFIG.json]
 *
 * PORT is the device's serial port, or the path the device simulator prints.
 * With CONFIG.json, that configuration is uploaded before it is read back.
 * Exits 0 when every step worked, 1 when one failed, 2 for bad arguments.
 *
 * Build it against an installed library with
 *   cc -std=c11 main.c $(pkg-config --cflags --libs pelix)
 */

/* nanosleep and clock_gettime are POSIX, not C11. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "pelix/pelix.h"

/* Animations are chosen by the values of pelix::led::Animation. */
enum { ANIMATION_COMET = 12 };

enum {
    STRIP_LEDS = 60, /* the "strip" zone of the device's configuration */
    COMET_TAIL = 8,  /* LEDs lit behind the comet's head */
    FRAMES = 100,
    FRAME_MS = 20,
    FULL_FRAME_EVERY = 30, /* deltas between full frames */
    EVENT_SECONDS = 3,
    MAX_CONFIG = 4047 /* the most one upload carries */
};

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Counts one failed step; 0 passes through. */
static int failures = 0;
static pelix_error check(const char* step, pelix_error rc) {
    if (rc != PELIX_OK) {
        fprintf(stderr, "%s: %s\n", step, Pelix_ErrorString(rc));
        ++failures;
    }
    return rc;
}

/* A comet on the strip: its head at `head`, its tail fading behind it and
   wrapping round the end. */
static void comet_frame(pelix_color leds[STRIP_LEDS], int head) {
    memset(leds, 0, sizeof(pelix_color) * STRIP_LEDS);
    for (int i = 0; i < COMET_TAIL; ++i) {
        pelix_color* led = &leds[(head - i + STRIP_LEDS) % STRIP_LEDS];
        led->g = (uint8_t)(200 * (COMET_TAIL - i) / COMET_TAIL);
        led->b = (uint8_t)(255 * (COMET_TAIL - i) / COMET_TAIL);
    }
}

/* Module data arrive through pelix_PollModules, on the polling thread. */
static void on_module_data(const char* module, const uint8_t* data, size_t len, void* user) {
    unsigned long counter = 0;
    for (size_t i = 0; i < len && i < 4; ++i) {
        counter |= (unsigned long)data[i] << (8 * i);
    }
    printf("module %s: %zu bytes, counter %lu\n", module, len, counter);
    ++*(int*)user;
}

/* Uploads the file's text unchanged; the device checks it, not the library. */
static void upload_config(orb_base_t* device, const char* path) {
    static char text[MAX_CONFIG + 1];
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        fprintf(stderr, "cannot read %s\n", path);
        ++failures;
        return;
    }
    const size_t length = fread(text, 1, sizeof text, file);
    fclose(file);
    if (check("upload configuration", pelix_ApplyConfig(device, text, length)) == PELIX_OK) {
        printf("uploaded %s (%zu bytes)\n", path, length);
    }
}

/* Fetches the device's configuration and lists its zones and modules. */
static void list_config(orb_base_t* device) {
    char* text = NULL;
    if (check("request configuration", pelix_RequestConfigAlloc(device, &text, 2000)) != PELIX_OK) {
        return;
    }
    pelix_config_impl* config = NULL;
    const pelix_error rc =
        check("parse configuration", pelix_ParseConfig(text, strlen(text), &config));
    pelix_FreeString(text);
    if (rc != PELIX_OK) {
        return;
    }
    /* Views and their texts belong to the tree until pelix_FreeConfig. */
    for (int c = 0; c < pelix_ConfigGetChannelCount(config); ++c) {
        const pelix_channel_impl* channel = pelix_ConfigGetChannel(config, c);
        printf("channel %s\n", pelix_ChannelGetId(channel));
        for (int z = 0; z < pelix_ChannelGetZoneCount(channel); ++z) {
            const pelix_zone_impl* zone = pelix_ChannelGetZone(channel, z);
            printf("  zone %s: %u LEDs\n", pelix_ZoneGetId(zone),
                   (unsigned)pelix_ZoneGetLedCount(zone));
        }
    }
    for (int m = 0; m < pelix_ConfigGetModuleCount(config); ++m) {
        const pelix_module_impl* module = pelix_ConfigGetModule(config, m);
        printf("module %s: %s over %s, every %u ms\n", pelix_ModuleGetId(module),
               pelix_ModuleGetType(module),
               pelix_ModuleConnectionTypeToString(pelix_ModuleGetConnectionType(module)),
               (unsigned)pelix_ModuleGetPollingRateMs(module));
    }
    pelix_FreeConfig(config);
}

/* Streams a comet along the strip: the first frame goes out whole, later
   ones as XOR deltas against the one before, with a full frame every so
   often so that a device that missed one catches up. */
static void stream_comet(orb_base_t* device) {
    pelix_direct_led_impl* led = NULL;
    if (check("direct-LED object", pelix_DirectLEDCreate(device, "strip", STRIP_LEDS,
                                                         FULL_FRAME_EVERY, &led)) != PELIX_OK) {
        return;
    }
    pelix_color frame[STRIP_LEDS];
    int sent = 0;
    for (int f = 0; f < FRAMES; ++f) {
        comet_frame(frame, f % STRIP_LEDS);
        if (check("frame", pelix_DirectLEDUpdate(led, frame, STRIP_LEDS)) == PELIX_OK) {
            ++sent;
        }
        sleep_ms(FRAME_MS);
    }
    printf("streamed %d of %d frames to %s (%zu LEDs)\n", sent, FRAMES,
           pelix_DirectLEDGetZoneId(led), pelix_DirectLEDGetLength(led));
    pelix_DirectLEDDestroy(led);
}

/* Prints the device's events and its module data for a few seconds. */
static void watch_events(orb_base_t* device) {
    int records = 0;
    check("register module", pelix_RegisterModule(device, "temp", on_module_data, &records));
    int events = 0;
    const double end = now_seconds() + EVENT_SECONDS;
    while (now_seconds() < end) {
        pelix_event batch[16];
        int count = 0;
        if (pelix_GetEvents(device, batch, 16, &count) == PELIX_OK) {
            for (int i = 0; i < count; ++i) {
                char line[160];
                pelix_snprintf_event(line, sizeof line, &batch[i]);
                printf("%s\n", line);
            }
            events += count;
        }
        pelix_PollModules(device);
        sleep_ms(100);
    }
    printf("%d events and %d module records in %d s\n", events, records, EVENT_SECONDS);
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s PORT [CONFIG.json]\n", argv[0]);
        return 2;
    }
    const char* port = argv[1];
    printf("Pelix %s\n", pelix_GetVersion());

    /* A handle is zeroed before its first create. */
    orb_base_t device = {NULL, NULL};
    if (check("create", pelix_CreateOrbline(&device)) != PELIX_OK) {
        return 1;
    }

    /* Opens the port at the default 115200 baud and waits for the handshake. */
    if (pelix_Connect(&device, port) != PELIX_OK) {
        fprintf(stderr, "cannot connect to %s\n", port);
        pelix_DestroyOrbline(&device);
        return 1;
    }
    /* The interface reports the link and the device's health; the firmware
       version in the handshake is not among what it offers. */
    const pelix_connection_status status = pelix_GetCurrentStatus(&device);
    printf("connected to %s: %s, enabled: %s, health: %s\n", port, status.connected ? "yes" : "no",
           status.enabled ? "yes" : "no", pelix_StatusToString(pelix_GetDeviceHealth(&device)));

    /* Commands are sent without waiting for the device; 0 means handed on. */
    const pelix_color amber = {255, 96, 0};
    if (check("colour", pelix_SetColor(&device, "strip", amber)) == PELIX_OK) {
        printf("strip set to amber\n");
    }
    /* Comet at its own colour and pace, forwards, repeating. */
    const pelix_color violet = {138, 43, 226};
    if (check("animation", pelix_SetAnimation(&device, "ring", ANIMATION_COMET, violet, 75, false,
                                              false)) == PELIX_OK) {
        printf("ring runs Comet\n");
    }

    stream_comet(&device);
    if (argc == 3) {
        upload_config(&device, argv[2]);
    }
    list_config(&device);
    watch_events(&device);

    /* Destroy would disconnect too. */
    pelix_Disconnect(&device);
    pelix_DestroyOrbline(&device);
    printf("disconnected; %d step(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
