/*
 * Builds the two-language name tables and hints declared in name_tables.h, each once, on its
 * getter's first call. Each getter keeps its table in a function-local static, so the UTF-8
 * literals here are converted to Windows-1251 a single time and every later call returns a
 * reference to the same table. Build turns a list of literal rows into a table that ends with an
 * empty row. The goods field table and the bar-code format table each have their own builder, the
 * first taking its rows from kGoodsFields. The two hints stay UTF-16 and are never converted.
 */
#include "common/name_tables.h"

#include <initializer_list>

#include "common/goods_fields.h"
#include "platform/text/text.h"

namespace {

// Rows are written here in UTF-8 and kept as Windows-1251, converted once.
struct Utf8Row {
    const char* english;
    const char* russian;
};

// Converts both texts of each row from UTF-8 and appends the rows in list order, then adds the
// empty end row unless endRow is false. Every caller in this file keeps the default, so each table
// built here ends with {"", ""}.
TNameTable Build(std::initializer_list<Utf8Row> rows, bool endRow = true) {
    TNameTable table;
    for (const Utf8Row& row : rows)
        table.push_back({text::Utf8ToCp1251(row.english), text::Utf8ToCp1251(row.russian)});
    if (endRow) table.push_back({"", ""});
    return table;
}

// Takes the fields of kGoodsFields in their order there, but only those with a FilePosition of 0
// or more, so a field with no place in a goods file line gets no row. No end row is added, so a
// caller must bound its walk by the table's size rather than by an empty text.
TNameTable BuildGoodsFields() {
    TNameTable table;
    for (const TGoodsFieldRow& field : kGoodsFields)
        if (field.FilePosition >= 0)
            table.push_back({text::Utf8ToCp1251(field.Key), text::Utf8ToCp1251(field.RussianName)});
    // The message lines follow as MessageString1 up to MessageString<kGoodsMessageLineFields>. The
    // English key is plain ASCII and goes in unconverted, because Windows-1251 keeps ASCII as it
    // is. The Russian text is built in UTF-8 with its number first and then converted as a whole.
    for (int n = 1; n <= kGoodsMessageLineFields; ++n)
        table.push_back({"MessageString" + std::to_string(n),
                         text::Utf8ToCp1251("Сообщение строка " + std::to_string(n))});
    return table;
}

TNameTable BuildBarCodeFormats() {
    // The entries are the rows in row order, and a text entry goes into both columns unchanged
    // because it is ASCII. After row 38 the row number and the format number at the start of the
    // text differ.
    static const char* const formats[] = {
        "00 - EAN13, DD(2) IIIIIIIIII(10) X X C",
        "01 - EAN13, DD(2) IIIIII(6) PPPP(4) X C",
        "02 - EAN13, DD(2) IIIII(5) PPPPP(5) X C",
        "03 - EAN13, DD(2) IIII(4) PPPPPP(6) X C",
        "04 - EAN13, DD(2) III(3) PPPPPPP(7) X C",
        "05 - EAN13, DD(2) IIIIII(6) X Q.QQQ(4) C",
        "06 - EAN13, DD(2) IIIIII(6) X QQ.QQ(4) C",
        "07 - EAN13, DD(2) IIIII(5) X QQ.QQQ(5) C",
        "08 - EAN13, DD(2) IIIII(5) X QQQQ.Q(5) C",
        "09 - EAN13, DD(2) IIIII(5) X QQQQQ(5) C",
        "10 - EAN13, 20(2) IIIIIIIIII(10) X X C",
        "11 - EAN13, 21(2) IIIIII(6) PPPP(4) X C",
        "12 - EAN13, 22(2) IIIII(5) PPPPP(5) X C",
        "13 - EAN13, 23(2) IIII(4) PPPPPP(6) X C",
        "14 - EAN13, 24(2) III(3) PPPPPPP(7) X C",
        "15 - EAN13, 25(2) IIIIII(6) X Q.QQQ(4) C",
        "16 - EAN13, 26(2) IIIIII(6) X QQ.QQ(4) C",
        "17 - EAN13, 27(2) IIIII(5) X QQ.QQQ(5) C",
        "18 - EAN13, 28(2) IIIII(5) X QQQQ.Q(5) C",
        "19 - EAN13, 29(2) IIIII(5) X QQQQQ(5) C",
        nullptr,  // row 20 differs between the columns
        "21 - EAN13, D(1) IIIIIII(7) PPPP(4) X C",
        "22 - EAN13, D(1) IIIIII(6) PPPPP(5) X C",
        "23 - EAN13, D(1) IIIII(5) PPPPPP(6) X C",
        "24 - EAN13, D(1) IIII(4) PPPPPPP(7) X C",
        "25 - EAN13, D(1) IIIIIII(7) X Q.QQQ(4) C",
        "26 - EAN13, D(1) IIIIIII(7) X QQ.QQ(4) C",
        "27 - EAN13, D(1) IIIIII(6) X QQ.QQQ(5) C",
        "28 - EAN13, D(1) IIIIII(6) X QQQQ.Q(5) C",
        "29 - EAN13, D(1) IIIIII(6) X QQQQQ(5) C",
        "30 - EAN13+5, D(1) IIIIII(6) PPPPP(5) QQ.QQQ(5) C",
        "31 - EAN13+5, D(1) IIIIII(6) PPPPP(5) QQQQ.Q(5) C",
        "32 - EAN13+5, D(1) IIIIII(6) PPPPP(5) QQQQQ(5) C",
        "33 - EAN13+5, D(1) IIIIII(6) PPPPP(5) QQ.QQQ(5) C",
        "34 - EAN13+5, D(1) IIIIII(6) PPPPP(5) QQQQ.Q(5) C",
        "35 - EAN13+5, D(1) IIIIII(6) PPPPP(5) QQQQQ(5) C",
        "36 - EAN18, D(1) LLLLLL(6) IIII(4) RR(2) QQ.QQQ(5)",
        "37 - EAN18, D(1) LLLLLL(6) IIII(4) RR(2) QQQQ.Q(5)",
        "38 - EAN18, D(1) LLLLLL(6) IIII(4) RR(2) QQQQQ(5)",
        "50 - EAN8, X IIIIIII(7) X X C",
        "51 - EAN8, D(1) IIIIII(6) X X C",
        "52 - EAN8, DD(2) IIIII(5) X X C",
        nullptr,  // row 42, as row 20
    };
    TNameTable table;
    // Each entry pushes exactly one row, so table.size() equals the entry's index when the loop
    // reaches it. The null at index 20 finds 20 rows and gets the "no print" texts; the null at
    // index 42 finds 42 rows and falls to the user bar-code texts. Adding or moving an entry
    // before a null changes that count and swaps which texts it gets.
    for (const char* format : formats) {
        if (format)
            table.push_back({format, format});
        else if (table.size() == 20)
            table.push_back({"20 - no print barcode", text::Utf8ToCp1251("20 - не печатать ШК")});
        else
            table.push_back({"99 - user barcode", text::Utf8ToCp1251("99 - пользовательский ШК")});
    }
    // The end row follows the 43 entries, making 44 rows in all.
    table.push_back({"", ""});
    return table;
}

}  // namespace

const TNameTable& GoodsFieldNames() {
    // Built on the first call. Initialising a function-local static is thread-safe in C++11, so
    // two threads calling first still build it only once.
    static const TNameTable table = BuildGoodsFields();
    return table;
}

const std::string& GoodsFieldKey(int index) {
    // at() checks the index. A negative index becomes a huge size_t after the cast and throws
    // std::out_of_range, just as an index equal to the table's size does; for example, -1 throws.
    return GoodsFieldNames().at(static_cast<size_t>(index))[kEnglishColumn];
}

const TNameTable& ReportColumnNames() {
    static const TNameTable table = Build({{"No", "№"},
                                           {"PLU number", "Код товара"},
                                           {"Price", "Цена"},
                                           {"Weight unit", "Весовая единица"},
                                           {"Sum", "Сумма"},
                                           {"Weight", "Вес"},
                                           {"Time sale", "Время продажи"},
                                           {"Rebate (%)", "Скидка (%)"},
                                           {"Time", "Время"},
                                           {"Quantity", "Количество"}});
    return table;
}

const TNameTable& WeightUnitNames() {
    // A row's position is its unit number, so reordering these rows changes the meaning of every
    // stored unit: row 0 is 50 g and row 4 is Kg.
    static const TNameTable table = Build({{"50 g", "50 грамм"},
                                           {"G", "Грамм"},
                                           {"10 g", "10 грамм"},
                                           {"100 g", "100 грамм"},
                                           {"Kg", "Килограмм"},
                                           {"Oz", "Унция"},
                                           {"Pb", "Фунт"},
                                           {"500 g", "500 грамм"},
                                           {"600 g", "600 грамм"},
                                           {"pcs g", "Штучный грамм"},
                                           {"pcs kg", "Штучный килограмм"},
                                           {"pcs oz", "Штучный унция"},
                                           {"pcs lb", "Штучный фунт"}});
    return table;
}

const TNameTable& PackageTypeNames() {
    static const TNameTable table = Build({{"Normal", "Обычный"},
                                           {"Fix weight", "Фикс. вес"},
                                           {"Fix price", "Фикс. цена"},
                                           {"Fix weight & price", "Фикс. вес и цена"}});
    return table;
}

const TNameTable& LabelFormatNames() {
    static const TNameTable table = Build({{"A0", "A0"},
                                           {"A1", "A1"},
                                           {"B0", "B0"},
                                           {"B1", "B1"},
                                           {"C0", "C0"},
                                           {"C1", "C1"},
                                           {"D0", "D0"},
                                           {"D1", "D1"}});
    return table;
}

const TNameTable& RebateModeNames() {
    // A lambda instead of Build, because the ten rows are numbered texts, Mode 1 to Mode 10. The
    // number is appended before the Russian text is converted, and the end row is added by hand.
    static const TNameTable table = [] {
        TNameTable t;
        for (int n = 1; n <= 10; ++n)
            t.push_back({"Mode " + std::to_string(n), text::Utf8ToCp1251("Режим " + std::to_string(n))});
        t.push_back({"", ""});
        return t;
    }();
    return table;
}

const TNameTable& BarCodeFormatNames() {
    static const TNameTable table = BuildBarCodeFormats();
    return table;
}

const TNameTable& UserBarCodePartNames() {
    static const TNameTable table = Build({{"Quantity", "Количество"},
                                           {"Weight", "Вес"},
                                           {"Department", "Отдел"},
                                           {"Store code", "Код магазина"},
                                           {"Sum", "Сумма"},
                                           {"Price", "Цена"},
                                           {"Prefix", "Префикс"},
                                           {"CRC barcode", "CRC ШК"},
                                           {"PLU number", "Номер товара"},
                                           {"Rebate", "Скидка"},
                                           {"CRC price", "CRC цены"}});
    return table;
}

const std::pair<std::u16string, std::u16string>& BarCodeLegendHint() {
    // Kept as UTF-16 with <BR> and <B> markup for display, not in Windows-1251 like the tables, so
    // no conversion runs.
    static const std::pair<std::u16string, std::u16string> hint{
        u"Barcode legend:<BR><BR><B>C:</B> CRC barcode<BR><B>D:</B> Department<BR><B>2:</B> Prefix<BR>"
        u"<B>I:</B> Store code<BR><B>L:</B> PLU number<BR><B>P:</B> Price<BR><B>R:</B> Rebate<BR>"
        u"<B>Q:</B> Weight<BR><B>X:</B> Not used<BR>",
        u"Условные обозначения при задании ШК:<BR><BR><B>C:</B> Контрольная сумма ШК<BR>"
        u"<B>D:</B> Номер отдела<BR><B>2:</B> Префикс<BR><B>I:</B> Код магазина<BR>"
        u"<B>L:</B> Номер товара<BR><B>P:</B> Цена<BR><B>R:</B> Скидка<BR><B>Q:</B> Вес<BR>"
        u"<B>X:</B> Нет такой единицы<BR>"};
    return hint;
}

const std::pair<std::u16string, std::u16string>& LogoFileHint() {
    // The "х" between the sizes is the Cyrillic letter in both texts.
    static const std::pair<std::u16string, std::u16string> hint{
        u"Select file with logo for display.<BR>Size for big display: 256х32.<BR>"
        u"Size for small display: 128х62.<BR>Size for internal display: 132х64.",
        u"Выбор файла, содержащего логотип, выводимый на дисплей.<BR>Размер для большого дисплея: 256х32.<BR>"
        u"Размер для маленького дисплея: 128х62.<BR>Размер для встроенного дисплея: 132х64."};
    return hint;
}
