#pragma once

// Preprocessor helpers for expanding the interface table: apply a macro to
// each parenthesised parameter of a list of up to 12, joined by commas or
// by nothing.

#define QUOR_PP_CAT(a, b) QUOR_PP_CAT_(a, b)
#define QUOR_PP_CAT_(a, b) a##b
#define QUOR_PP_COUNT(...) QUOR_PP_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define QUOR_PP_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, n, ...) n
#define QUOR_PP_APPLY(f, tuple) f tuple

// QUOR_PP_MAP(f, sep, (a), (b)) -> f(a) sep() f(b)
#define QUOR_PP_MAP(f, sep, ...) QUOR_PP_CAT(QUOR_PP_MAP_, QUOR_PP_COUNT(__VA_ARGS__))(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_0(f, sep, ...)
#define QUOR_PP_MAP_1(f, sep, a) QUOR_PP_APPLY(f, a)
#define QUOR_PP_MAP_2(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_1(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_3(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_2(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_4(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_3(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_5(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_4(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_6(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_5(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_7(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_6(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_8(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_7(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_9(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_8(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_10(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_9(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_11(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_10(f, sep, __VA_ARGS__)
#define QUOR_PP_MAP_12(f, sep, a, ...) QUOR_PP_APPLY(f, a) sep() QUOR_PP_MAP_11(f, sep, __VA_ARGS__)

#define QUOR_PP_COMMA() ,
#define QUOR_PP_NOTHING()

// QUOR_PP_IS_MARKED(prefix, name): 1 when prefix##name is defined as
// QUOR_PP_MARK, else 0; for picking out single rows of a table.
#define QUOR_PP_MARK ~, 1
#define QUOR_PP_IS_MARKED(prefix, name) QUOR_PP_SECOND_OF(QUOR_PP_CAT(prefix, name), 0, ~)
#define QUOR_PP_SECOND_OF(...) QUOR_PP_SECOND_OF_(__VA_ARGS__)
#define QUOR_PP_SECOND_OF_(a, b, ...) b
