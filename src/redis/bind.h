// The Redis mirror's slots in the lower layers, set once at start-up.
#pragma once

// Sets, one by one, the Redis questions of the configuration buffer task, the folders and the
// log marks, and the tally engine's live-state report.
void redis_bind();
