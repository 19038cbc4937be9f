// Argument frames for expression keywords that take more than two arguments.
#pragma once

#include <cstring>

#include "tally/exp.h"

// Copies at most size - 1 characters and terminates.
inline void exp_copyz(char *dst, const char *src, size_t size) {
    if (!dst || size == 0)
        return;
    size_t n = src ? strnlen(src, size - 1) : 0;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Frames for a keyword with more than two arguments: the level's two and the rest from the
// workspace pool. When the pool runs dry the arguments are dropped and ok() is false.
template <int N> struct arg_frames {
    EXP_LEVEL *lv;
    EXP *frame[N] = {};
    int taken = 0;
    bool good = true;
    explicit arg_frames(EXP_LEVEL *level) : lv(level) {
        frame[0] = &lv->Exp1;
        if (N > 1)
            frame[1] = &lv->Exp2;
        for (int i = 2; i < N; i++) {
            frame[i] = exp_wksp_take(lv);
            if (!frame[i]) {
                good = false;
                exp_skip_args(lv);
                return;
            }
            taken = i + 1;
        }
    }
    ~arg_frames() {
        for (int i = 2; i < taken; i++)
            exp_wksp_free(frame[i]);
    }
    arg_frames(const arg_frames &) = delete;
    arg_frames &operator=(const arg_frames &) = delete;
    bool ok() const { return good; }
    // Evaluates every argument in order; with defaults, an empty one is replaced by its
    // default (null: none).
    void read(const char *const *defaults = nullptr) {
        for (int i = 0; i < N; i++) {
            exp_arg(lv, frame[i]);
            if (defaults && !frame[i]->szResult[0] && defaults[i])
                exp_copyz(frame[i]->szResult, defaults[i], EXP_TEXT_SIZE);
        }
    }
    char *operator[](int i) const { return frame[i]->szResult; }
};
