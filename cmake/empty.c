/* Gives the test support library a C source of its own. */
typedef int qmx_empty_translation_unit;
