// Display text conversions: an evaluated text (names, labels and expression results, at most a
// status device's text long) read by the serial display drivers (Thomson and TDC: tally tokens
// and text) and turned into the console's report text (Thomson and TSL 3.1: colour tokens
// mapped, layout tokens dropped, cut to the buffer). The first input byte chooses the
// conversion, the second the report buffer's size; the rest is the text.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "statdev/statdev.h"
#include "writers/koq_thma.h"
#include "writers/koqtdca.h"
#include "writers/tslfmt.h"

int fuzz_display_text(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    WORD room = static_cast<WORD>(1 + in.byte() % STATDEV_TEXT_SIZE);
    char text[STATDEV_TEXT_SIZE] = {};
    memcpy(text, in.data, std::min<size_t>(in.size, STATDEV_TEXT_SIZE - 1));
    // The report buffer exactly as large as said, so that a write past it is seen.
    std::vector<char> report(room);
    SERSTW_UPDATE update = {};
    zeb_fuzz::input_begin();
    switch (choice % 4) {
    case 0:
        koq_thma_parse(text, &update);
        break;
    case 1:
        koq_thma_text_copy(0, report.data(), text, room);
        break;
    case 2:
        koqtdca_parse(text, &update);
        break;
    default:
        tsl_text_copy(0, report.data(), text, room);
        break;
    }
    zeb_fuzz::input_end();
    if (choice % 2 && strnlen(report.data(), room) == room)
        abort(); // a report text always ends inside its buffer
    return 0;
}
