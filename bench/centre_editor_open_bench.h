#pragma once
// zemta-centre-bench --editor-open: the editor opening 20,000 goods to its painted goods
// page, from the goods database and from the goods file, and a get of 10,000 goods.

namespace bench {

// Opens the editor of one scale on 20,000 goods (two message lines each), stored in the
// goods database and then in the goods file, to the painted goods page, and prints for
// each the ratio of the window thread's processor time to that of a bare read of the same
// goods (every column of every stored row into a text, and the file's bytes read and
// split into its cells), with the opening's own milliseconds (the goal is 1 s). Exit
// status as the other measures: 0 met, 1 missed, 2 could not measure. Then a get of
// 10,000 goods from a simulated scale filling the goods page: the window thread's
// processor time against a grid of the same rows filled cell by cell.
int MeasureEditorOpening(int argc, char** argv);

}  // namespace bench
