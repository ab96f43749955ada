#pragma once
// zemta-centre-bench --goods: the editor's goods send against the daemon's load of
// the same goods.

namespace bench {

// Sends 20,000 goods (half of them with a message) through the editor's transfer unit
// into one simulated scale, has the daemon load the editor's goods file of the same
// grid into a second, and prints the ratio of the two times (target 1.1). Exit status
// as the other measures: 0 met, 1 missed, 2 could not measure.
int MeasureGoodsTransfer();

}  // namespace bench
