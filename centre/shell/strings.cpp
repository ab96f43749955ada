#include "centre/shell/strings.h"

#include <unordered_map>

namespace centre {

QString Str(int id) {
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
        {4430, "Scale test in progress..."},
        {4431, "Terminal test is in progress..."},
        {4432, "Testing..."},
        {4433, "Driver function call error!"},
        {4434, "Test is OK."},
        {4435, "<B><FONT color=\"#FF0000\">Test error. ("},
        {4449, "Do you really want to remove the equipment from the list?"},
        {4450, "Confirmation"},
        {4451, "Save"},
        {4452, "Run new equipment wizard?\n"},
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
    };
    auto it = table.find(id);
    return it == table.end() ? QString() : QString::fromUtf8(it->second);
}

}  // namespace centre
