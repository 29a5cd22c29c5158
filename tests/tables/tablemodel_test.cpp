// The fragment model: pending records, batch announcements, cell texts and
// sorting through a proxy, and the thumbnail delegate painting real files.
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "TableView/picdelegate.h"
#include "tablestestsupport.h"
#include "testsupport.h"

#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <gtest/gtest.h>

namespace
{
// Every insertion or removal a model announced, as (first, last) pairs.
struct SAnnounced
{
    explicit SAnnounced(CTableModel &model)
        : inserted(&model, &QAbstractItemModel::rowsInserted)
        , removed(&model, &QAbstractItemModel::rowsRemoved)
    {
    }
    static QList<QPair<int, int>> ranges(const QSignalSpy &spy)
    {
        QList<QPair<int, int>> ql;
        for (const QList<QVariant> &args : spy)
            ql.append({args.at(1).toInt(), args.at(2).toInt()});
        return ql;
    }
    QList<QPair<int, int>> insertions() const { return ranges(inserted); }
    QList<QPair<int, int>> removals() const { return ranges(removed); }
    QSignalSpy inserted;
    QSignalSpy removed;
};

using Ranges = QList<QPair<int, int>>;

// Lets a test build indexes the views would never ask for.
struct ProbeModel : CTableModel
{
    using CTableModel::createIndex;
};

QString cell(const QAbstractItemModel &model, int i32Row, int i32Column)
{
    return model.data(model.index(i32Row, i32Column)).toString();
}
} // namespace

TEST(TableModel, FreshModelHasNineHeadedColumnsAndNoRows)
{
    CTableModel model;
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 9);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QString::fromUtf8("状态"));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("缩略图"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("名称"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QString::fromUtf8("尺寸（像素）"));
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), QString::fromUtf8("卡上文件名"));
    EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), QString::fromUtf8("卡上时间"));
    EXPECT_EQ(model.headerData(6, Qt::Horizontal).toString(), QString::fromUtf8("拍摄时间"));
    EXPECT_EQ(model.headerData(7, Qt::Horizontal).toString(), QString::fromUtf8("相机"));
    EXPECT_EQ(model.headerData(8, Qt::Horizontal).toString(), QString::fromUtf8("来源"));
    EXPECT_FALSE(model.headerData(9, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::DecorationRole).isValid());
}

TEST(TableModel, AppendedRecordsBecomeRowsInOneInsertionPerBatch)
{
    CTableModel model;
    SAnnounced announced(model);
    for (int32_t i = 1; i <= 3; ++i)
        model.mfAddShowInfo(showInfo(i));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.mfRecordCount(), 3);
    EXPECT_FALSE(model.index(0, 1).isValid());

    model.slotUpdate();
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(announced.insertions(), (Ranges{{0, 2}}));

    model.slotUpdate();
    EXPECT_EQ(announced.insertions().size(), 1);

    model.mfAddShowInfo(showInfo(4));
    model.mfAddShowInfo(showInfo(5));
    model.slotUpdate();
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(announced.insertions(), (Ranges{{0, 2}, {3, 4}}));
    EXPECT_EQ(cell(model, 4, 1), "0005.ARW");
}

TEST(TableModel, ThousandsOfFindsAreAnnouncedOnceThroughTheProxy)
{
    CTableModel model;
    QSortFilterProxyModel sortModel;
    sortModel.setSourceModel(&model);
    sortModel.sort(1, Qt::DescendingOrder);
    SAnnounced announced(model);
    QSignalSpy proxyInserted(&sortModel, &QAbstractItemModel::rowsInserted);
    for (int32_t i = 1; i <= 5000; ++i)
        model.mfAddShowInfo(showInfo(i));
    EXPECT_EQ(sortModel.rowCount(), 0);
    model.slotUpdate();
    EXPECT_EQ(announced.insertions(), (Ranges{{0, 4999}}));
    EXPECT_EQ(sortModel.rowCount(), 5000);
    EXPECT_EQ(cell(sortModel, 0, 1), "5000.ARW");
    EXPECT_EQ(cell(sortModel, 4999, 1), "0001.ARW");
    // The proxy passes a sorted batch on in runs; it must not approach one
    // notification per row.
    EXPECT_LT(proxyInserted.count(), 50);
}

TEST(TableModel, CellTextsNameTheThumbnailTheFileAndTheSize)
{
    struct SCase
    {
        int32_t i32FileID, i32Width, i32Height;
        const char *pThumb, *pName, *pSize;
    };
    const SCase cases[] = {
        {7, 640, 480, "./thumb/Tarnwick7.png", "0007.ARW", "640*480"},
        {12, 6000, 4000, "./thumb/Tarnwick12.png", "0012.ARW", "6000*4000"},
        {12345, 101, 101, "./thumb/Tarnwick12345.png", "12345.ARW", "101*101"},
    };
    for (const SCase &c : cases) {
        ProbeModel model;
        model.mfAddShowInfo(showInfo(c.i32FileID, c.i32Width, c.i32Height));
        model.slotUpdate();
        model.mfAddShowInfo(showInfo(c.i32FileID + 1));
        EXPECT_EQ(cell(model, 0, 0), c.pThumb);
        EXPECT_EQ(cell(model, 0, 1), c.pName);
        EXPECT_EQ(cell(model, 0, 2), c.pSize);
        EXPECT_FALSE(model.data(model.index(0, 1), Qt::DecorationRole).isValid());
        EXPECT_FALSE(model.data(model.index(0, 1), Qt::EditRole).isValid());
        EXPECT_FALSE(model.data(model.createIndex(0, 4)).isValid());
        EXPECT_FALSE(model.data(model.createIndex(-1, 1)).isValid());
        // The pending record has no cells yet.
        EXPECT_FALSE(model.data(model.createIndex(1, 1)).isValid());
        EXPECT_FALSE(model.data(QModelIndex()).isValid());
    }
}

TEST(TableModel, InsertRowsAnnouncesOnlyPendingRecords)
{
    struct SCase
    {
        int i32Row, i32Count;
        bool bAccepted;
    };
    // Two rows shown, two records pending.
    const SCase cases[] = {
        {5, 0, false}, {-1, 2, false}, {2, 0, false}, {0, 1, false},
        {3, 1, false}, {2, 3, false},  {2, 1, true},  {2, 2, true},
    };
    for (const SCase &c : cases) {
        CTableModel model;
        model.mfAddShowInfoList(showInfos({1, 2}));
        model.mfAddShowInfo(showInfo(3));
        model.mfAddShowInfo(showInfo(4));
        SAnnounced announced(model);
        EXPECT_EQ(model.insertRows(c.i32Row, c.i32Count), c.bAccepted) << c.i32Row << "," << c.i32Count;
        if (c.bAccepted) {
            EXPECT_EQ(announced.insertions(), (Ranges{{c.i32Row, c.i32Row + c.i32Count - 1}}));
            EXPECT_EQ(model.rowCount(), 2 + c.i32Count);
        } else {
            EXPECT_TRUE(announced.insertions().isEmpty()) << c.i32Row << "," << c.i32Count;
            EXPECT_EQ(model.rowCount(), 2);
        }
        EXPECT_EQ(model.mfRecordCount(), 4);
    }
}

TEST(TableModel, ClearRemovesShownRowsAndDropsPendingRecords)
{
    CTableModel empty;
    SAnnounced announcedEmpty(empty);
    empty.mfClear();
    EXPECT_EQ(empty.rowCount(), 0);
    EXPECT_TRUE(announcedEmpty.removals().isEmpty());

    CTableModel model;
    for (int32_t i = 1; i <= 4; ++i)
        model.mfAddShowInfo(showInfo(i));
    model.slotUpdate();
    model.mfAddShowInfo(showInfo(5));
    model.mfAddShowInfo(showInfo(6));
    SAnnounced announced(model);
    model.mfClear();
    EXPECT_EQ(announced.removals(), (Ranges{{0, 3}}));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.mfRecordCount(), 0);
    model.slotUpdate();
    EXPECT_TRUE(announced.insertions().isEmpty());
}

TEST(TableModel, AddedListsAreShownAtOnceTogetherWithAnyPendingRecords)
{
    CTableModel model;
    SAnnounced announced(model);
    model.mfAddShowInfoList(showInfos({3, 1}));
    EXPECT_EQ(model.rowCount(), 2);
    model.mfAddShowInfoList({});
    EXPECT_EQ(announced.insertions(), (Ranges{{0, 1}}));

    // A pending record is shown with the list rather than left out of the
    // views' rows.
    model.mfAddShowInfo(showInfo(8));
    model.mfAddShowInfoList(showInfos({9}));
    EXPECT_EQ(announced.insertions(), (Ranges{{0, 1}, {2, 3}}));
    EXPECT_EQ(cell(model, 2, 1), "0008.ARW");
    EXPECT_EQ(cell(model, 3, 1), "0009.ARW");
}

TEST(TableModel, ProxySortsCellTextsAndPlacesLaterBatches)
{
    CTableModel model;
    QSortFilterProxyModel sortModel;
    sortModel.setSourceModel(&model);
    model.mfAddShowInfo(showInfo(100, 640, 480));
    model.mfAddShowInfo(showInfo(10, 1024, 768));
    model.slotUpdate();

    sortModel.sort(2, Qt::AscendingOrder);
    EXPECT_EQ(cell(sortModel, 0, 2), "1024*768");
    EXPECT_EQ(cell(sortModel, 1, 2), "640*480");

    sortModel.sort(1, Qt::AscendingOrder);
    EXPECT_EQ(cell(sortModel, 0, 1), "0010.ARW");
    EXPECT_EQ(cell(sortModel, 1, 1), "0100.ARW");

    // Rows announced after sorting are sorted into place by their texts.
    model.mfAddShowInfo(showInfo(50));
    model.mfAddShowInfo(showInfo(5));
    model.slotUpdate();
    QStringList qlNames;
    for (int i = 0; i < sortModel.rowCount(); ++i)
        qlNames << cell(sortModel, i, 1);
    EXPECT_EQ(qlNames, (QStringList{"0005.ARW", "0010.ARW", "0050.ARW", "0100.ARW"}));
}

// The tables sort by number, not by text: pixel count for the size and the
// fragment number for the name; each click on a header turns the order and
// its arrow round.
TEST(TableModel, ViewsSortByNumbersWithATogglingArrow)
{
    STable results(DropTableView::ResultsTable, {});
    results.view.m_pTableModel->mfAddShowInfoList(
        {showInfo(100, 320, 240), showInfo(9, 1616, 1080), showInfo(1000, 640, 480), showInfo(10, 160, 120)});
    results.view.show();
    QHeaderView *pHeader = results.view.horizontalHeader();
    EXPECT_TRUE(pHeader->isSortIndicatorShown());
    auto column = [&](int i32Column) {
        QStringList ql;
        for (int i = 0; i < results.view.model()->rowCount(); ++i)
            ql << cell(*results.view.model(), i, i32Column);
        return ql;
    };
    auto click = [&](int i32Section) {
        QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(pHeader->sectionViewportPosition(i32Section) + 5, pHeader->height() / 2));
        // The owner sorts as the page does: by the order the arrow shows.
        results.view.sortByColumn(i32Section, pHeader->sortIndicatorOrder());
    };
    click(2);
    EXPECT_EQ(pHeader->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(column(2), (QStringList{"1616*1080", "640*480", "320*240", "160*120"}));
    click(2);
    EXPECT_EQ(pHeader->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(column(2), (QStringList{"160*120", "320*240", "640*480", "1616*1080"}));
    click(1);
    EXPECT_EQ(column(1), (QStringList{"1000.ARW", "0100.ARW", "0010.ARW", "0009.ARW"}));
    click(1);
    EXPECT_EQ(column(1), (QStringList{"0009.ARW", "0010.ARW", "0100.ARW", "1000.ARW"}));
    // Later finds take their places by number too.
    results.view.m_pTableModel->mfAddShowInfo(showInfo(50, 100, 100));
    results.view.m_pTableModel->slotUpdate();
    EXPECT_EQ(column(1), (QStringList{"0009.ARW", "0010.ARW", "0050.ARW", "0100.ARW", "1000.ARW"}));
    EXPECT_EQ(results.owner.qlClicked, (QList<int>{2, 2, 1, 1}));
}

namespace
{
const QRgb g_rgbThumb = qRgb(200, 30, 40);
const QRgb g_rgbPaper = qRgb(255, 255, 255);

// Paints one cell of column 0 into a 100 x 100 white picture, the cell
// occupying (10, 20) to (89, 69), and returns the picture.
QImage paintThumbCell(const QModelIndex &index, QStyle::State state = QStyle::State_Enabled)
{
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(g_rgbPaper);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(10, 20, 80, 50);
    option.state = state;
    PicDelegate().paint(&painter, option, index);
    return image;
}

bool allPaper(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != g_rgbPaper)
                return false;
    return true;
}
} // namespace

TEST(PicDelegate, PaintsTheThumbnailFileWholeAndCentredInItsCell)
{
    ScopedWorkDir workDir;
    QImage thumb(80, 60, QImage::Format_RGB32);
    thumb.fill(g_rgbThumb);
    ASSERT_TRUE(thumb.save(workDir.file("thumb/Tarnwick1.png")));
    CTableModel model;
    model.mfAddShowInfoList(showInfos({1}));

    const QImage image =
        paintThumbCell(model.index(0, 0), QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_HasFocus);
    // An 80 x 60 picture in an 80 x 50 cell is shown whole, scaled to about
    // 67 x 50 and centred: the full height, nothing outside the cell.
    EXPECT_EQ(image.pixel(50, 20), g_rgbThumb);
    EXPECT_EQ(image.pixel(50, 69), g_rgbThumb);
    EXPECT_EQ(image.pixel(20, 45), g_rgbThumb);
    EXPECT_EQ(image.pixel(79, 45), g_rgbThumb);
    EXPECT_EQ(image.pixel(12, 45), g_rgbPaper);
    EXPECT_EQ(image.pixel(87, 45), g_rgbPaper);
    EXPECT_EQ(image.pixel(50, 19), g_rgbPaper);
    EXPECT_EQ(image.pixel(50, 70), g_rgbPaper);

    // A small thumbnail sits in the middle of the cell.
    QImage small(20, 10, QImage::Format_RGB32);
    small.fill(g_rgbThumb);
    ASSERT_TRUE(small.save(workDir.file("thumb/Tarnwick2.png")));
    model.mfAddShowInfoList(showInfos({2}));
    const QImage centred = paintThumbCell(model.index(1, 0));
    EXPECT_EQ(centred.pixel(40, 40), g_rgbThumb);
    EXPECT_EQ(centred.pixel(59, 49), g_rgbThumb);
    EXPECT_EQ(centred.pixel(39, 45), g_rgbPaper);
    EXPECT_EQ(centred.pixel(50, 39), g_rgbPaper);
}

TEST(PicDelegate, PaintsNothingWithoutAReadableThumbnail)
{
    ScopedWorkDir workDir;
    ASSERT_TRUE(writeFile(workDir.file("thumb/Tarnwick4.png"), QByteArray("not a picture")));
    CTableModel model;
    model.mfAddShowInfoList(showInfos({3, 4}));
    // Missing file, unreadable file: an empty cell even when selected.
    EXPECT_TRUE(allPaper(paintThumbCell(model.index(0, 0), QStyle::State_Enabled | QStyle::State_Selected)));
    EXPECT_TRUE(allPaper(paintThumbCell(model.index(1, 0), QStyle::State_Enabled | QStyle::State_Selected)));
    // Other columns hold short texts or no file names at all.
    EXPECT_TRUE(allPaper(paintThumbCell(model.index(0, 1), QStyle::State_Enabled | QStyle::State_Selected)));
    EXPECT_TRUE(allPaper(paintThumbCell(QModelIndex())));
}

TEST(TableModel, StateColumnSaysWholeDamagedOrUnknownAndWhetherARawFileIsThere)
{
    const struct
    {
        int32_t i32Complete;
        bool bRaw;
        const char *pText;
        bool bRawDamaged = false;
    } aCases[] = {
        {1, true, "完整 · 原始文件"}, {1, false, "完整"},           {0, false, "损坏"},
        {-1, false, "未知"},          {0, true, "损坏 · 原始文件"}, {1, true, "完整 · 原始文件（已损坏）", true},
    };
    CTableModel model;
    for (const auto &c : aCases) {
        SShowInfo s = showInfo(int32_t(model.mfRecordCount() + 1));
        s.i32Complete = c.i32Complete;
        s.bRawFile = c.bRaw;
        s.bRawDamaged = c.bRawDamaged;
        model.mfAddShowInfo(s);
    }
    model.slotUpdate();
    for (int i = 0; i < int(sizeof(aCases) / sizeof(aCases[0])); ++i) {
        EXPECT_EQ(model.data(model.index(i, 3)).toString(), QString::fromUtf8(aCases[i].pText)) << i;
        EXPECT_EQ(model.data(model.index(i, 3), Qt::ForegroundRole).isValid(), aCases[i].i32Complete == 0) << i;
    }
}

// The card's files the history keeps name the finds they hold; a find in no
// file proved whole has empty card cells, and both columns sort by their
// own order (names alphabetically, times by time) rather than by id.
TEST(TableModel, CardColumnsShowTheFileThatHoldsEachFind)
{
    CTableModel model;
    model.mfAddShowInfoList(showInfos({1, 2, 3, 4}));
    auto stored = [](const char *pName, int i32Day, bool bDeleted, std::vector<int32_t> vIds) {
        SStoredCardFile s;
        s.strSource = "/dev/sdz";
        s.sFile.sFile.strFolder = "DCIM/100MSDCF";
        s.sFile.strShownName = pName;
        s.sFile.sFile.bDeleted = bDeleted;
        s.sFile.sFile.sModified =
            CCardFileTable::mfParseTime(QString("2024-05-%1T07:08:10").arg(i32Day, 2, 10, QChar('0')));
        s.sFile.eVerdict = ECardVerdict::Whole;
        s.sFile.vFindIds = std::move(vIds);
        return s;
    };
    model.mfSetCardFiles({stored("DSC00009.ARW", 1, false, {1, 2}), stored("DSC00002.ARW", 20, true, {4})});
    EXPECT_EQ(cell(model, 0, 4), "DSC00009.ARW");
    EXPECT_EQ(cell(model, 1, 5), "2024-05-01 07:08");
    EXPECT_EQ(cell(model, 2, 4), "");
    EXPECT_EQ(cell(model, 3, 4), "DSC00002.ARW");
    EXPECT_TRUE(model.data(model.index(3, 4), Qt::ToolTipRole).toString().contains("DCIM/100MSDCF/DSC00002.ARW"));
    EXPECT_LT(model.mfKeyOf(3, 4), model.mfKeyOf(0, 4)) << "DSC00002 sorts before DSC00009";
    EXPECT_GT(model.mfKeyOf(3, 5), model.mfKeyOf(0, 5)) << "the 20th after the 1st";
    EXPECT_LT(model.mfKeyOf(2, 4), model.mfKeyOf(3, 4)) << "finds without a card file come first";
    model.mfClear();
    model.mfAddShowInfoList(showInfos({1}));
    EXPECT_EQ(cell(model, 0, 4), "") << "a cleared model forgets the card";
}

// A raw file's thumbnail and preview name the same container. A thumbnail
// says its photo is gone until a preview of its container (same source, same
// header) arrives, in a later batch too, or for good when its raw file is
// not intact; the tally counts containers once and finds in none each.
TEST(TableModel, ThumbnailsOfLostPhotosAndTheTallyFollowTheRowsAsTheyCome)
{
    auto find = [](int32_t i32Id, uint32_t u32Source, int64_t i64Container, int32_t i32Role, bool bRaw,
                   bool bRawDamaged = false) {
        SShowInfo s = showInfo(i32Id, i32Role == RoleThumbnail ? 160 : 1616, i32Role == RoleThumbnail ? 120 : 1080);
        s.i32Complete = 1;
        s.u32SourceKey = u32Source;
        s.i64Container = i64Container;
        s.i32ContainerRole = i32Role;
        s.bRawFile = bRaw;
        s.bRawDamaged = bRawDamaged;
        return s;
    };
    const QString qsLost = QString::fromUtf8("完整 · 照片已损坏/未找到预览");
    CTableModel model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy tallied(&model, &CTableModel::signalTallyChanged);
    model.mfAddShowInfo(find(1, 7, 1000, RoleThumbnail, true));  // intact; its preview comes later
    model.mfAddShowInfo(find(2, 7, 5000, RoleThumbnail, false)); // its preview never comes
    model.mfAddShowInfo(find(3, 8, 1000, RoleThumbnail, true));  // another source, same offset
    model.mfAddShowInfo(find(4, 7, -1, RoleUnknown, false));     // a picture in no raw file
    model.slotUpdate();
    EXPECT_EQ(cell(model, 0, 3), qsLost);
    EXPECT_EQ(cell(model, 1, 3), qsLost);
    EXPECT_EQ(cell(model, 3, 3), QString::fromUtf8("完整"));
    EXPECT_TRUE(model.data(model.index(0, 3), Qt::ToolTipRole)
                    .toString()
                    .contains(QString::fromUtf8("预览图没有在它的原始文件里找到")));
    EXPECT_TRUE(model.data(model.index(0, 3), Qt::ForegroundRole).isValid());
    EXPECT_EQ(tallied.count(), 1);

    changed.clear();
    model.mfAddShowInfo(find(5, 7, 1000, RolePreview, true));
    model.mfAddShowInfo(find(6, 7, 5000, RoleThumbnail, false));    // a second thumbnail of the same file
    model.mfAddShowInfo(find(7, 7, 9000, RolePreview, true, true)); // offered with zeros: not whole
    model.slotUpdate();
    EXPECT_EQ(cell(model, 0, 3), QString::fromUtf8("完整 · 原始文件")) << "its preview stands for the photo";
    EXPECT_FALSE(model.data(model.index(0, 3), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 3), Qt::ForegroundRole).isValid());
    ASSERT_EQ(changed.count(), 1) << "the thumbnail's row was told, nothing else";
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 3));
    EXPECT_EQ(cell(model, 1, 3), qsLost);
    EXPECT_EQ(cell(model, 2, 3), qsLost) << "a preview of another source is not its preview";
    EXPECT_EQ(cell(model, 4, 3), QString::fromUtf8("完整 · 原始文件"));
    EXPECT_EQ(cell(model, 5, 3), qsLost);

    // Containers (7,1000) (7,5000) (8,1000) (7,9000) and the find in none.
    EXPECT_EQ(model.mfTally().mfFinds(), 7);
    EXPECT_EQ(model.mfTally().mfPhotos(), 5);
    EXPECT_EQ(model.mfTally().mfWholeRawFiles(), 2);
    EXPECT_EQ(tallied.count(), 2);

    // Moved rows keep their states; a cleared model counts nothing.
    ASSERT_TRUE(model.mfReorder({6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(cell(model, 6, 3), QString::fromUtf8("完整 · 原始文件"));
    EXPECT_EQ(cell(model, 4, 3), qsLost);
    EXPECT_EQ(model.mfTally().mfPhotos(), 5);
    model.mfClear();
    EXPECT_EQ(model.mfTally().mfFinds(), 0);
    EXPECT_EQ(model.mfTally().mfPhotos(), 0);
    EXPECT_EQ(model.mfTally().mfWholeRawFiles(), 0);
}
