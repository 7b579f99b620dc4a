#ifndef PELIX_EXPORT_H
#define PELIX_EXPORT_H

/* Marks what the shared library exports; everything else is hidden. */
#if defined(_WIN32)
#if defined(PELIX_BUILDING_LIBRARY)
#define PELIX_API __declspec(dllexport)
#else
#define PELIX_API __declspec(dllimport)
#endif
#else
#define PELIX_API __attribute__((visibility("default")))
#endif

#endif /* PELIX_EXPORT_H */
