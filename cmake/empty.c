/* A C source for targets that need one and no code of their own. */
typedef int pelix_empty_translation_unit;
