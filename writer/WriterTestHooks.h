// Test hook of the movie writer: an encoder that fails part-way through a
// movie, which no real codec does on demand.
#pragma once

// From now on, the encoder of every compressed movie fails on its Nth call
// (1 for the first frame) with the reason "test failure"; 0 turns this off.
void SetFailingEncodeCallForTest(int call);
