// Name styles and the forms of a name: one name in a display style, the numbers and levels
// inside an identity name, and names with their router ("router::name").
#pragma once

#include "router/router.h"

struct DISPLAY_STYLE_ENTRY {
    const char *text;
    STYLE style;
};
extern const DISPLAY_STYLE_ENTRY display_styles[];

STYLE get_router_input_style(const char *text);
STYLE get_router_output_style(const char *text);
const char *get_router_input_style_code(STYLE style);
const char *get_router_output_style_code(STYLE style);

WORD get_router_best_input_name(MEMIDX input, char *buffer, WORD size, WORD *type);
WORD get_router_best_output_name(MEMIDX output, char *buffer, WORD size, WORD *type);
WORD get_router_styled_input_name(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                  STYLE style);
WORD get_router_styled_output_name(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                   STYLE style);
WORD get_router_styled_input_name2(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                   STYLE style);
WORD get_router_styled_output_name2(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                    STYLE style);
// Tries at most 4 styles of the list in order; a longer list is refused with a warning (0).
WORD get_router_preferred_input_name(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                     WORD *type, const STYLE *preferred, WORD count);
WORD get_router_preferred_output_name(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                      WORD *type, const STYLE *preferred, WORD count);
WORD get_router_preferred_input_name2(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                      WORD *type);
WORD get_router_preferred_output_name2(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                       WORD *type);
WORD get_router_specified_input_name(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                     STYLE style);
WORD get_router_specified_output_name(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                      STYLE style);

WORD get_router_input_numeric_level(MEMIDX router, MEMIDX input, WORD name_type);
WORD get_router_output_numeric_level(MEMIDX router, MEMIDX output, WORD name_type);
WORD get_router_input_name_and_numeric_level(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                             WORD name_type, WORD *level);
WORD get_router_output_name_and_numeric_level(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                              WORD name_type, WORD *level);
WORD get_router_input_name_and_level(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                     char *level_buffer, WORD level_size, WORD name_type);
WORD get_router_output_name_and_level(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                      char *level_buffer, WORD level_size, WORD name_type);
BOOL get_router_numeric_input_and_level(MEMIDX router, MEMIDX input, WORD name_type, WORD *number,
                                        WORD *level);
BOOL get_router_numeric_output_and_level(MEMIDX router, MEMIDX output, WORD name_type, WORD *number,
                                         WORD *level);
BOOL get_router_numeric_input_and_levelname(MEMIDX router, MEMIDX input, WORD name_type,
                                            WORD *number, char *level_buffer, WORD level_size);
BOOL get_router_numeric_output_and_levelname(MEMIDX router, MEMIDX output, WORD name_type,
                                             WORD *number, char *level_buffer, WORD level_size);
WORD get_router_numeric_input_and_level2(MEMIDX router, MEMIDX input, WORD name_type, WORD *number,
                                         WORD *level);
WORD get_router_numeric_output_and_level2(MEMIDX router, MEMIDX output, WORD name_type,
                                          WORD *number, WORD *level);
BOOL get_router_input_long_number(MEMIDX router, MEMIDX input, WORD name_type, DWORD *value);
BOOL get_router_output_long_number(MEMIDX router, MEMIDX output, WORD name_type, DWORD *value);

char *router_full_input_name(MEMIDX router, MEMIDX input, char *buffer, WORD size);
char *router_full_output_name(MEMIDX router, MEMIDX output, char *buffer, WORD size);
const char *router_full_input_name2(MEMIDX input, char *buffer, WORD size, BOOL best);
const char *router_full_output_name2(MEMIDX output, char *buffer, WORD size, BOOL best);
WORD router_full_input_name3(MEMIDX input, char *buffer, WORD size, BOOL best);
WORD router_full_output_name3(MEMIDX output, char *buffer, WORD size, BOOL best);
char *print_router_io_name(char *buffer, WORD size, MEMIDX router, MEMIDX index, BOOL output);
