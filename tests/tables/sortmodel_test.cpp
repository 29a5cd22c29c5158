// The sorting proxy of the fragment tables against the order its keys
// demand, through everything that changes the rows under a sort: batches a
// scan adds, removals, reorders and clears, and header clicks in between;
// and the selection of a sorted table while a scan adds rows.
#include "TableView/csortmodel.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "tablestestsupport.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Sizes and states that give every column many ties and no order of their
// own, so that a row sorted by a stale key lands visibly out of place.
SShowInfo mixedInfo(int32_t i32FileID)
{
    SShowInfo s = showInfo(i32FileID, 160 * (1 + i32FileID * 7 % 11), 120 * (1 + i32FileID * 5 % 3));
    s.i32Complete = i32FileID % 3 - 1;
    s.bRawFile = i32FileID % 4 == 0;
    return s;
}

QList<SShowInfo> mixedInfos(int32_t i32First, int i32Count)
{
    QList<SShowInfo> ql;
    for (int i = 0; i < i32Count; ++i)
        ql.append(mixedInfo(i32First + i));
    return ql;
}

// What each column sorts by, as the table promises it: the number of the
// name, the pixel count, and the state (unknown, damaged, whole; a raw file
// above the same state without one).
qlonglong expectedKey(const SShowInfo &s, int i32Column)
{
    switch (i32Column) {
    case 2:
        return qlonglong(s.i32Width) * s.i32Height;
    case 3:
        return (s.i32Complete + 1) * 2 + (s.bRawFile ? 1 : 0);
    default:
        return s.i32FileID;
    }
}

// Empty when the view shows every shown record once and in the order of its
// sort; otherwise where it goes wrong.
std::string orderFault(const DropTableView &view)
{
    QSortFilterProxyModel *pSort = view.m_pSortModel;
    const int i32Column = pSort->sortColumn();
    QList<int32_t> qlShown = displayedIds(view);
    for (int i = 1; i < pSort->rowCount() && i32Column >= 0; ++i) {
        const qlonglong a =
            expectedKey(view.m_pTableModel->mfShowInfo(pSort->mapToSource(pSort->index(i - 1, 0)).row()), i32Column);
        const qlonglong b =
            expectedKey(view.m_pTableModel->mfShowInfo(pSort->mapToSource(pSort->index(i, 0)).row()), i32Column);
        if (pSort->sortOrder() == Qt::AscendingOrder ? b < a : a < b)
            return "rows " + std::to_string(i - 1) + " and " + std::to_string(i) + " out of order in column "
                   + std::to_string(i32Column);
    }
    QList<int32_t> qlHeld;
    for (int i = 0; i < view.m_pTableModel->rowCount(); ++i)
        qlHeld.append(view.m_pTableModel->mfShowInfo(i).i32FileID);
    std::sort(qlShown.begin(), qlShown.end());
    std::sort(qlHeld.begin(), qlHeld.end());
    return qlShown == qlHeld ? std::string() : "the view's rows are not the model's";
}

void addBatch(CTableModel *pModel, int32_t i32First, int i32Count)
{
    for (const SShowInfo &s : mixedInfos(i32First, i32Count))
        pModel->mfAddShowInfo(s);
    pModel->slotUpdate();
}

QList<int32_t> selectedIds(const DropTableView &view)
{
    QList<int32_t> ql;
    for (int i32Row : view.mfSelectedSourceRows())
        ql.append(view.m_pTableModel->mfShowInfo(i32Row).i32FileID);
    std::sort(ql.begin(), ql.end());
    return ql;
}
} // namespace

TEST(SortModel, TablesSortWithTheRecordsKeys)
{
    STable results(DropTableView::ResultsTable, {});
    EXPECT_NE(qobject_cast<CSortModel *>(results.view.m_pSortModel), nullptr);
}

// Each step changes the rows or the sort, and after each the shown order must
// be the one the sort's column gives, with every record shown once.
TEST(SortModel, OrderHoldsThroughEveryChangeOfTheRows)
{
    STable merge(DropTableView::MergeList, {});
    CTableModel *pModel = merge.view.m_pTableModel;
    int32_t i32Next = 1;
    auto add = [&](int i32Count) {
        addBatch(pModel, i32Next, i32Count);
        i32Next += i32Count;
    };
    struct SStep
    {
        const char *pWhat;
        std::function<void()> pDo;
    };
    const SStep steps[] = {
        {"a history loaded in one list", [&] { pModel->mfAddShowInfoList(mixedInfos(i32Next, 300)), i32Next += 300; }},
        {"sorted by size, largest first", [&] { merge.view.sortByColumn(2, Qt::DescendingOrder); }},
        {"batches added while sorted", [&] { add(40), add(1), add(25); }},
        {"rows removed while sorted",
         [&] {
             pModel->mfRemoveRows({0, 5, 17, 200, 310, 365});
         }},
        {"batches added after the removal", [&] { add(30), add(2); }},
        {"sorted by state", [&] { merge.view.sortByColumn(3, Qt::AscendingOrder); }},
        {"the same column reversed", [&] { merge.view.sortByColumn(3, Qt::DescendingOrder); }},
        {"rows removed, batches added",
         [&] {
             pModel->mfRemoveRows({1, 2, 3}), add(20);
         }},
        {"sorted by name", [&] { merge.view.sortByColumn(1, Qt::AscendingOrder); }},
        {"the records reordered under the sort, then added to",
         [&] {
             QList<int> qlReversed;
             for (int i = pModel->rowCount() - 1; i >= 0; --i)
                 qlReversed.append(i);
             ASSERT_TRUE(pModel->mfReorder(qlReversed));
             add(15);
         }},
        {"sorted by size", [&] { merge.view.sortByColumn(2, Qt::AscendingOrder); }},
        {"cleared and filled again while sorted by size", [&] { pModel->mfClear(), add(50), add(50); }},
        {"sorted by the thumbnail column", [&] { merge.view.sortByColumn(0, Qt::DescendingOrder), add(10); }},
    };
    for (const SStep &step : steps) {
        step.pDo();
        EXPECT_EQ(orderFault(merge.view), "") << "after " << step.pWhat;
    }
    EXPECT_EQ(merge.view.model()->rowCount(), pModel->rowCount());
}

// A scan adds rows to a sorted results table while the user clicks headers:
// the rows stay in order and the selection and the current row stay on the
// finds they were on.
TEST(SortModel, SelectionStaysOnItsFindsWhileAScanAddsRows)
{
    STable results(DropTableView::ResultsTable, {});
    DropTableView &view = results.view;
    view.m_pTableModel->mfAddShowInfoList(mixedInfos(1, 500));
    view.sortByColumn(2, Qt::DescendingOrder);
    QItemSelectionModel *pSelection = view.selectionModel();
    pSelection->setCurrentIndex(view.model()->index(7, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (int i32Row : {0, 123, 499})
        pSelection->select(view.model()->index(i32Row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QList<int32_t> qlSelected = selectedIds(view);
    ASSERT_EQ(qlSelected.size(), 4);
    const int32_t i32Current =
        view.m_pTableModel->mfShowInfo(view.m_pSortModel->mapToSource(view.currentIndex()).row()).i32FileID;

    int32_t i32Next = 501;
    const int aColumns[] = {2, 2, 1, 3, 3, 0};
    for (int i32Round = 0; i32Round < 6; ++i32Round) {
        addBatch(view.m_pTableModel, i32Next, 60);
        i32Next += 60;
        view.sortByColumn(aColumns[i32Round], i32Round % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
        addBatch(view.m_pTableModel, i32Next, 7);
        i32Next += 7;
        EXPECT_EQ(orderFault(view), "") << "round " << i32Round;
        EXPECT_EQ(selectedIds(view), qlSelected) << "round " << i32Round;
        EXPECT_EQ(view.m_pTableModel->mfShowInfo(view.m_pSortModel->mapToSource(view.currentIndex()).row()).i32FileID,
                  i32Current)
            << "round " << i32Round;
    }
    EXPECT_EQ(view.model()->rowCount(), i32Next - 1);
}

// One row per photo, sorted: a thumbnail shows until its container's preview
// comes (in a later batch), then only the preview does; a thumbnail with no
// preview stays, and switching back lists every find again.
TEST(SortModel, OneRowPerPhotoHidesThumbnailsWhosePreviewIsThere)
{
    auto find = [](int32_t i32Id, int64_t i64Container, int32_t i32Role) {
        SShowInfo s = showInfo(i32Id);
        s.u32SourceKey = 3;
        s.i64Container = i64Container;
        s.i32ContainerRole = i32Role;
        return s;
    };
    CTableModel model;
    CSortModel sort;
    sort.setSourceModel(&model);
    sort.setSortRole(CTableModel::SortRole);
    sort.sort(1, Qt::DescendingOrder);
    sort.mfSetOnePerPhoto(true);
    const auto fnShown = [&] {
        QList<int32_t> ql;
        for (int i = 0; i < sort.rowCount(); ++i)
            ql.append(model.mfShowInfo(sort.mapToSource(sort.index(i, 0)).row()).i32FileID);
        return ql;
    };
    model.mfAddShowInfo(find(1, 4096, RoleThumbnail));
    model.mfAddShowInfo(find(2, 8192, RoleThumbnail));
    model.mfAddShowInfo(find(3, -1, RoleUnknown));
    model.slotUpdate();
    EXPECT_EQ(fnShown(), (QList<int32_t>{3, 2, 1})) << "no preview yet";
    model.mfAddShowInfo(find(4, 4096, RolePreview));
    model.mfAddShowInfo(find(5, 8192, RolePreview));
    model.mfAddShowInfo(find(6, 8192, RoleThumbnail)); // after its preview, in the same batch
    model.slotUpdate();
    EXPECT_EQ(fnShown(), (QList<int32_t>{5, 4, 3}));
    model.mfAddShowInfo(find(7, 12288, RoleThumbnail));
    model.slotUpdate();
    EXPECT_EQ(fnShown(), (QList<int32_t>{7, 5, 4, 3}));
    sort.mfSetOnePerPhoto(false);
    EXPECT_EQ(fnShown(), (QList<int32_t>{7, 6, 5, 4, 3, 2, 1}));
    sort.mfSetOnePerPhoto(true);
    EXPECT_EQ(fnShown(), (QList<int32_t>{7, 5, 4, 3}));
}

// A photo's row is its best picture: the full-size JPEG, else the preview,
// else the thumbnail; a better one that comes later hides the others and
// their rows are told. A thumbnail's photo is lost while neither the
// full-size JPEG nor, beside an intact raw file, the preview is there: a
// whole full-size JPEG saves a photo whose raw file is not intact.
TEST(SortModel, OneRowPerPhotoShowsItsBestPictureAndAFullSizeOneSavesThePhoto)
{
    auto find = [](int32_t i32Id, int64_t i64Container, int32_t i32Role, bool bRaw) {
        SShowInfo s = showInfo(i32Id);
        s.i32Complete = 1;
        s.u32SourceKey = 3;
        s.i64Container = i64Container;
        s.i32ContainerRole = i32Role;
        s.bRawFile = bRaw;
        return s;
    };
    CTableModel model;
    CSortModel sort;
    sort.setSourceModel(&model);
    sort.setSortRole(CTableModel::SortRole);
    sort.sort(1, Qt::DescendingOrder);
    sort.mfSetOnePerPhoto(true);
    const auto fnShown = [&] {
        QList<int32_t> ql;
        for (int i = 0; i < sort.rowCount(); ++i)
            ql.append(model.mfShowInfo(sort.mapToSource(sort.index(i, 0)).row()).i32FileID);
        return ql;
    };
    const auto fnState = [&](int i32SourceRow) { return model.index(i32SourceRow, 3).data().toString(); };
    const QString qsLost = QString::fromUtf8("完整 · 照片已损坏/未找到预览");
    model.mfAddShowInfoList({find(1, 4096, RoleThumbnail, false), find(2, 4096, RolePreview, false),
                             find(3, 8192, RoleThumbnail, true), find(4, 12288, RoleFullSize, false),
                             find(5, -1, RoleUnknown, false)});
    EXPECT_EQ(fnShown(), (QList<int32_t>{5, 4, 3, 2}));
    EXPECT_EQ(fnState(0), qsLost) << "a preview beside a raw file that is not intact does not save the photo";
    EXPECT_EQ(fnState(2), qsLost) << "no better picture yet";
    EXPECT_TRUE(model.index(3, 3).data(Qt::ToolTipRole).toString().contains(QString::fromUtf8("全尺寸")));
    EXPECT_FALSE(model.index(1, 3).data(Qt::ToolTipRole).isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.mfAddShowInfoList(
        {find(6, 4096, RoleFullSize, false), find(7, 8192, RolePreview, true), find(8, 12288, RoleThumbnail, false)});
    EXPECT_EQ(fnShown(), (QList<int32_t>{7, 6, 5, 4}));
    EXPECT_EQ(fnState(0), QString::fromUtf8("完整")) << "its full-size JPEG saved the photo";
    EXPECT_EQ(fnState(2), QString::fromUtf8("完整 · 原始文件"));
    EXPECT_EQ(fnState(7), QString::fromUtf8("完整")) << "a full-size JPEG came before it";
    QSet<int> setTold;
    for (const QList<QVariant> &qlArgs : changed)
        if (qlArgs[0].toModelIndex().column() == 3)
            setTold.insert(qlArgs[0].toModelIndex().row());
    EXPECT_EQ(setTold, (QSet<int>{0, 1, 2})) << "the rows outranked, and nothing else";
    EXPECT_EQ(model.mfTally().mfPhotos(), 4);

    sort.mfSetOnePerPhoto(false);
    EXPECT_EQ(fnShown(), (QList<int32_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    // Rebuilt from the rows, the tally says the same.
    model.mfRemoveRows({4});
    sort.mfSetOnePerPhoto(true);
    EXPECT_EQ(fnShown(), (QList<int32_t>{7, 6, 4}));
    EXPECT_EQ(fnState(0), QString::fromUtf8("完整"));
}

// The time taken, the camera and the source sort as what they mean (a time
// by its value, names alphabetically), with the finds that lack one after
// the others in either order; a camera that arrives in a later batch and
// sorts before the others still finds its place while the table is sorted.
// Several sources with the same file name are told apart by their folders,
// and the tooltip gives the whole path.
TEST(SortModel, TimeCameraAndSourceSortWithTheUnknownLast)
{
    const QString qsA = "/media/cards/a/card.img", qsB = "/media/cards/b/card.img", qsDisk = "/dev/sdz";
    auto find = [](int32_t i32Id, const QString &qsTaken, const QString &qsCamera, const QString &qsSource) {
        SShowInfo s = showInfo(i32Id);
        s.qsTaken = qsTaken;
        s.qsCamera = qsCamera;
        s.u32SourceKey = qsSource.isEmpty() ? 7 : CPhotoTally::mfSourceKey(qsSource.toLocal8Bit());
        return s;
    };
    CTableModel model;
    model.mfSetSources({qsA, qsB, qsDisk});
    CSortModel sort;
    sort.setSourceModel(&model);
    sort.setSortRole(CTableModel::SortRole);
    model.mfAddShowInfoList({find(1, "2024-05-06T07:08:10", "SONY ILCE-7M3", qsB), find(2, "", "", qsA),
                             find(3, "2023-12-31T23:59:59", "Canon EOS R5", qsDisk),
                             find(4, "2024-05-06T07:08:09", "SONY ILCE-7M3", ""), find(5, "", "", qsB)});
    const auto fnColumn = [&](int i32Column, int i32Role = Qt::DisplayRole) {
        QStringList ql;
        for (int i = 0; i < sort.rowCount(); ++i)
            ql.append(sort.index(i, i32Column).data(i32Role).toString());
        return ql;
    };
    const auto fnIds = [&] {
        QList<int32_t> ql;
        for (int i = 0; i < sort.rowCount(); ++i)
            ql.append(model.mfShowInfo(sort.mapToSource(sort.index(i, 0)).row()).i32FileID);
        return ql;
    };
    sort.sort(CTableModel::TakenColumn, Qt::AscendingOrder);
    EXPECT_EQ(fnColumn(CTableModel::TakenColumn),
              (QStringList{"2023-12-31 23:59:59", "2024-05-06 07:08:09", "2024-05-06 07:08:10", "", ""}));
    sort.sort(CTableModel::TakenColumn, Qt::DescendingOrder);
    EXPECT_EQ(fnIds().mid(0, 3), (QList<int32_t>{1, 4, 3}));
    EXPECT_EQ(fnColumn(CTableModel::TakenColumn).mid(3), (QStringList{"", ""}));

    sort.sort(CTableModel::SourceColumn, Qt::AscendingOrder);
    EXPECT_EQ(fnColumn(CTableModel::SourceColumn),
              (QStringList{"/dev/sdz", "a/card.img", "b/card.img", "b/card.img", ""}));
    EXPECT_EQ(fnColumn(CTableModel::SourceColumn, Qt::ToolTipRole), (QStringList{qsDisk, qsA, qsB, qsB, ""}));

    sort.sort(CTableModel::CameraColumn, Qt::DescendingOrder);
    EXPECT_EQ(fnColumn(CTableModel::CameraColumn),
              (QStringList{"SONY ILCE-7M3", "SONY ILCE-7M3", "Canon EOS R5", "", ""}));
    model.mfAddShowInfo(find(6, "", "Apple iPhone 15", qsA));
    model.mfAddShowInfo(find(7, "", "Nikon Z 6", qsA));
    model.slotUpdate();
    EXPECT_EQ(fnColumn(CTableModel::CameraColumn),
              (QStringList{"SONY ILCE-7M3", "SONY ILCE-7M3", "Nikon Z 6", "Canon EOS R5", "Apple iPhone 15", "", ""}));
    sort.sort(CTableModel::CameraColumn, Qt::AscendingOrder);
    model.mfAddShowInfo(find(8, "", "Leica Q3", qsA));
    model.slotUpdate();
    EXPECT_EQ(fnColumn(CTableModel::CameraColumn),
              (QStringList{"Apple iPhone 15", "Canon EOS R5", "Leica Q3", "Nikon Z 6", "SONY ILCE-7M3", "SONY ILCE-7M3",
                           "", ""}));
}

// Hiding damaged finds leaves out exactly those whose picture is damaged,
// together with one row per photo, and as later batches come; the tally
// still counts every find and knows how many are damaged.
TEST(SortModel, HidingDamagedFindsLeavesOutOnlyThem)
{
    auto find = [](int32_t i32Id, int32_t i32Complete, int64_t i64Container, int32_t i32Role) {
        SShowInfo s = showInfo(i32Id);
        s.i32Complete = i32Complete;
        s.u32SourceKey = 3;
        s.i64Container = i64Container;
        s.i32ContainerRole = i32Role;
        return s;
    };
    CTableModel model;
    CSortModel sort;
    sort.setSourceModel(&model);
    sort.setSortRole(CTableModel::SortRole);
    sort.sort(1, Qt::AscendingOrder);
    const auto fnShown = [&] {
        QList<int32_t> ql;
        for (int i = 0; i < sort.rowCount(); ++i)
            ql.append(model.mfShowInfo(sort.mapToSource(sort.index(i, 0)).row()).i32FileID);
        return ql;
    };
    // A damaged picture names no container: only a whole one is judged.
    model.mfAddShowInfoList({find(1, 1, 4096, RoleThumbnail), find(2, 0, -1, RoleUnknown),
                             find(3, 1, 4096, RolePreview), find(4, -1, -1, RoleUnknown),
                             find(5, 1, 8192, RoleThumbnail)});
    sort.mfSetHideDamaged(true);
    EXPECT_EQ(fnShown(), (QList<int32_t>{1, 3, 4, 5})) << "an unknown state is not a damaged one";
    sort.mfSetOnePerPhoto(true);
    EXPECT_EQ(fnShown(), (QList<int32_t>{3, 4, 5})) << "both filters at once";
    sort.mfSetOnePerPhoto(false);
    model.mfAddShowInfo(find(6, 0, -1, RoleUnknown));
    model.mfAddShowInfo(find(7, 1, -1, RoleUnknown));
    model.slotUpdate();
    EXPECT_EQ(fnShown(), (QList<int32_t>{1, 3, 4, 5, 7}));
    EXPECT_EQ(model.mfTally().mfFinds(), 7);
    EXPECT_EQ(model.mfTally().mfDamaged(), 2);
    sort.mfSetHideDamaged(false);
    EXPECT_EQ(fnShown(), (QList<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    model.mfRemoveRows({1});
    EXPECT_EQ(model.mfTally().mfDamaged(), 1);
}
