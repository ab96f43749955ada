/*
 * Maps the control centre's message numbers to fixed English texts, held as UTF-8 literals in one
 * table and turned into a QString on each lookup. Some entries are pieces rather than whole
 * messages: one ends with an open parenthesis that another begins by closing, some open HTML tags
 * and leave them open, and one holds a %s. Callers therefore join or format them around other
 * text.
 */
#include "centre/shell/strings.h"

#include <unordered_map>

namespace centre {

// Each call looks the number up and builds a new QString from the stored bytes.
QString Str(int id) {
    // A function-local static, so the table is built once, on the first call, and the language
    // makes that first build safe against concurrent first calls. The file-dialog filter texts
    // hold description and pattern pairs separated by '|'. The help text at the end is HTML with
    // <br> breaks and escaped angle brackets.
    static const std::unordered_map<int, const char*> table = {
        {2000,
         "Zemta scale OLE-driver is absent!\nIt is possible that the OLE-driver is not registered in the "
         "system.\n\n(Error: %s)\n\nDo you want to specify the location of the OLE-driver?"},
        {2001, "Error loading OLE-driver"},
        {4007, "Error"},
        {4106, "Scale control centre"},
        {4400, " -- <<NODB mode>>"},
        {4401, "ADO database operation object creation error!\n\n(Error: "},
        {4402, ")\n\nYou sure want to specify driver location?"},
        {4403, "Program settings load error!"},
        {4404, "Equipment list load error!"},
        {4405, "Select Scale OLE-driver location"},
        {4406, "Dynamic libraries (*.dll)|*.dll| All files(*.*)|*.*"},
        {4407, " -- <<service mode>>"},
        {4409, "Equipment list is empty.\n\nDo you want to add equipment now?"},
        {4410, "Question"},
        {4411, "mailto:support@zemta.example"},
        {4412, "Open"},
        {4413, "Test"},
        {4414, "No"},
        {4415, "Name"},
        {4416, "IP address"},
        {4417, "Load"},
        {4418, "Link"},
        {4419, "Serial No"},
        {4420, "Comment"},
        {4428, "Label editor is not found!\n\nPlease, check the settings."},
        {4429, "Label editor is on..."},
        {4430, "Scale test in progress..."},
        {4431, "Terminal test is in progress..."},
        {4432, "Testing..."},
        {4433, "Driver function call error!"},
        {4434, "Test is OK."},
        {4435, "<B><FONT color=\"#FF0000\">Test error. ("},
        {4436,
         "Are you sure you want to change equipment FW?\n\nIn case of update failure equipment could become "
         "completely in operative!!!\n\nFor help and the current firmware, please contact the support service "
         "of your scale supplier."},
        {4437, "Final warning"},
        {4438, "Select SW update location"},
        {4439,
         "Update packages (*.xmd; *.zip)|*.xmd;*.zip| Update package (*.xmd)|*.xmd| Archived update package "
         "(*.zip)|*.zip| All files (*.*)|*.*"},
        {4440, "Scale FW update in process..."},
        {4441, "Terminal FW update in process..."},
        {4442, "FW successfully updated!"},
        {4443, "Congratulations!"},
        {4444, "FW successfully updated."},
        {4445, "<B><FONT color=\"#FF0000\">Update error! ("},
        {4446, "Scale FW update error!"},
        {4447, "Scale data total reset\nis required for scale proper work.\n\nReset all the data from the scale?"},
        {4448, "Warning"},
        {4449, "Do you really want to remove the equipment from the list?"},
        {4450, "Confirmation"},
        {4451, "Save"},
        {4452, "Run new equipment wizard?\n"},
        {4456,
         "You sure want to clear all data from the scale?\n\nIn case of total reset all the PLU data, messages "
         "and settings are going to be destroyed!!!"},
        {4457, "Scale data reset is in process..."},
        {4458, "Data reset successful!"},
        {4459, "Scale data reset error!"},
        {4467, "big"},
        {4468, "small"},
        {4469, "internal"},
        {4470, "english"},
        {4471, "unknown type ("},
        {4472, "Scale info<"},
        {4473, "Terminal info <"},
        {4476, "OK - ["},
        {4478, "Error link"},
        {4480, "File read error"},
        {4496, "Equipment type"},
        {4497, "Zemta scale"},
        {4498, "Tovrin Terminal"},
        {4499, "Equipment name"},
        {4500, "IP address"},
        {4501, "Load state"},
        {4502, "Result test link"},
        {4503, "Test not performed"},
        {4504, "Test is OK"},
        {4505, "Test error"},
        {4506, "Serial No"},
        {4507, "Comment"},
        {4653,
         "<b>How to set the scale's IP address</b><br><br>1. Hold the key \"Prog\" to enter the programming "
         "mode.<br>2. Choose the item \"Pr.21 IP-address\" with \"10 (&lt;-)\" and \"11 (-&gt;)\" and press "
         "\"25 (Enter)\".<br>3. Type the twelve digits of the address without dots (192.168.0.10 is "
         "192168000010).<br>4. Press \"25 (Enter)\" again.<br><br>The scale beeps; it needs no restart."},
    };
    // The numbers are not contiguous, so only an exact match counts; a number between two entries
    // is as unknown as one far outside them.
    auto it = table.find(id);
    // An unknown number yields a default-constructed QString, which is both null and empty; a
    // found entry is decoded from UTF-8.
    return it == table.end() ? QString() : QString::fromUtf8(it->second);
}

}  // namespace centre
