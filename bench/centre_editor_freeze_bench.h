#pragma once
// zemta-centre-bench --editor: how long the scale data editor's window thread
// stops answering on a scale that does not answer.

namespace bench {

// Against a simulated scale silent to every command, at the driver's real reply
// times: opening the editor, its details page with the automatic refresh, the
// virtual keyboard with its display poll, and closing the editor while a read
// is still inside the driver. Each figure is the window thread's longest stall
// (target 0.2 s); one more is the time the keyboard takes to say the scale did
// not answer (target one and a half silent calls, timed in the same run). Exit status as the other measures:
// 0 met, 1 missed, 2 could not measure.
int MeasureEditorFreeze(int argc, char** argv);

}  // namespace bench
