<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CScanHistory</name>
    <message>
        <source>没有找到扫描历史文件：
%1</source>
        <translation>The scan history file was not found:
%1</translation>
    </message>
    <message>
        <source>无法打开扫描历史文件：
%1

该文件未被改动。</source>
        <translation>The scan history file cannot be opened:
%1

The file was left unchanged.</translation>
    </message>
    <message>
        <source>无法读取扫描历史文件：
%1

它不能用当前的密钥读取，或者已经损坏。该文件未被改动。</source>
        <translation>The scan history file cannot be read:
%1

It does not open with the current key, or it is damaged. The file was left unchanged.</translation>
    </message>
    <message>
        <source>扫描历史文件中没有扫描任务：
%1

该文件未被改动。</source>
        <translation>The scan history file holds no scan task:
%1

The file was left unchanged.</translation>
    </message>
    <message>
        <source>扫描历史文件由更新版本的程序写入，此版本无法读取：
%1

该文件未被改动。</source>
        <translation>The scan history file was written by a newer version of the program, which this version cannot read:
%1

The file was left unchanged.</translation>
    </message>
    <message>
        <source>打开记录文件失败!

%1</source>
        <translation>Could not open the history file!

%1</translation>
    </message>
    <message>
        <source>上一次开始新扫描时程序被中断，新的扫描历史没有建成。

之前的扫描历史已恢复为当前的扫描历史：
%1</source>
        <translation>The program was interrupted the last time a new scan was started, before the new scan history was made.

The previous scan history has been put back as the current one:
%1</translation>
    </message>
</context>
<context>
    <name>CTableModel</name>
    <message>
        <source>完整</source>
        <translation>whole</translation>
    </message>
    <message>
        <source>损坏</source>
        <translation>damaged</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source> · 原始文件</source>
        <translation> · raw file</translation>
    </message>
    <message>
        <source> · 原始文件（已损坏）</source>
        <translation> · raw file (damaged)</translation>
    </message>
    <message>
        <source>缩略图</source>
        <translation>Thumbnail</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>尺寸（像素）</source>
        <translation>Size (pixels)</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>存储卡上的 %1（已删除，已恢复）</source>
        <translation>%1 on the card (deleted, recovered)</translation>
    </message>
    <message>
        <source>存储卡上的 %1</source>
        <translation>%1 on the card</translation>
    </message>
    <message>
        <source>卡上文件名</source>
        <translation>Card name</translation>
    </message>
    <message>
        <source>卡上时间</source>
        <translation>Card time</translation>
    </message>
    <message>
        <source> · 照片已损坏/未找到预览</source>
        <translation> · photo damaged / preview not found</translation>
    </message>
    <message>
        <source>这是原始文件里的小缩略图，它本身完整；但这张照片的预览图没有在它的原始文件里找到，或原始文件已损坏：导出它只能得到这张小图。</source>
        <translation>This is the small thumbnail inside a raw file and is whole itself, but the photo&apos;s preview was not found in its raw file, or the raw file is damaged: exporting it gives only this small picture.</translation>
    </message>
    <message>
        <source>拍摄时间</source>
        <translation>Date taken</translation>
    </message>
    <message>
        <source>相机</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>来源</source>
        <translation>Source</translation>
    </message>
    <message>
        <source> · 原始文件（已拼合）</source>
        <translation> · raw file (pieced together)</translation>
    </message>
    <message>
        <source>存储卡已不再把这个原始文件的几段连在一起；这几段已找回并拼合，整个文件验证完整。导出原始文件时会写出它，同一张照片的几个片段共用这一个文件。</source>
        <translation>The card no longer links the pieces of this raw file; they were found, joined and the whole file was verified. Exporting raw files writes it; the finds of one photo share this one file.</translation>
    </message>
    <message>
        <source>这是原始文件里的全尺寸 JPEG：与原始文件同一张照片，尺寸与照片相同。它完整时，即使原始文件已损坏，这张照片也已找回。</source>
        <translation>This is the full-size JPEG kept in the raw file: the same photo as the raw file, at the photo&apos;s full size. When it is whole, the photo is saved even if the raw file is damaged.</translation>
    </message>
    <message>
        <source>存储卡上的 %1 簇链完整，其中也没有其他文件的痕迹；但它的原始数据用的是本程序尚不能解码的编码，因此未经检查。导出存储卡上的文件时会按原名原样写出它。</source>
        <translation>The card chains %1 whole and no other file shows inside it, but its raw data uses a coding this program cannot decode yet, so it was not checked. Exporting the card's files writes it under its own name as it is.</translation>
    </message>
    <message>
        <source> · 存储卡文件（编码未检查）</source>
        <translation> · card file (coding not checked)</translation>
    </message>
</context>
<context>
    <name>CTaskSources</name>
    <message>
        <source>%1 字节</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>无法打开：%1</source>
        <translation>Cannot be opened: %1</translation>
    </message>
    <message>
        <source>大小已改变：%1（扫描开始时 %2，现在 %3）</source>
        <translation>Size changed: %1 (%2 when the scan started, now %3)</translation>
    </message>
    <message>
        <source>扫描源不可用，扫描停留在停止处：
%1

放回原处后即可继续扫描，也可以指明它的新位置。</source>
        <translation>A source of the scan is not available; the scan stays where it stopped:
%1

Put it back to continue the scan, or point to where it is now.</translation>
    </message>
    <message>
        <source>无法打开 %1。</source>
        <translation>%1 cannot be opened.</translation>
    </message>
    <message>
        <source>%1 的大小是 %2，而原来的扫描源是 %3：它不是同一个扫描源，未作改动。</source>
        <translation>%1 has %2, but the source of the scan had %3: it is not the same source. Nothing was changed.</translation>
    </message>
    <message>
        <source>%1 在扫描停止处附近的内容与原来的扫描源不同：它不是同一个扫描源，未作改动。</source>
        <translation>Near where the scan stopped, %1 holds other bytes than the source of the scan: it is not the same source. Nothing was changed.</translation>
    </message>
    <message>
        <source>扫描历史无法更新：
%1</source>
        <translation>The scan history could not be updated:
%1</translation>
    </message>
</context>
<context>
    <name>CUiPrompt</name>
    <message>
        <source>提示 </source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>这台电脑的桌面没有可以打开它的程序，请手动打开：
%1</source>
        <translation>This desktop has no program that can open it. Please open it yourself:
%1</translation>
    </message>
</context>
<context>
    <name>CompanyContacts</name>
    <message>
        <source>电话：%1</source>
        <translation>Phone: %1</translation>
    </message>
    <message>
        <source>邮箱：%1</source>
        <translation>E-mail: %1</translation>
    </message>
    <message>
        <source>在线咨询</source>
        <translation>Chat with us</translation>
    </message>
    <message>
        <source>访问官网：%1</source>
        <translation>Visit the website: %1</translation>
    </message>
</context>
<context>
    <name>DropTableView</name>
    <message>
        <source>上移</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>从列表中移除</source>
        <translation>Remove from the list</translation>
    </message>
    <message>
        <source>（第 %1 次）</source>
        <translation> (listing %1)</translation>
    </message>
    <message>
        <source>这个片段在列表中出现多次，合并时每次都会写入</source>
        <translation>This fragment is listed more than once; the merge writes it each time</translation>
    </message>
</context>
<context>
    <name>GetTaskInfo</name>
    <message>
        <source>其他分区</source>
        <translation>Other partitions</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Velmora索尼ARW图片恢复软件</source>
        <translation>Velmora Sony ARW Recovery</translation>
    </message>
    <message>
        <source>提示 </source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>扫描尚未完成，关闭程序会停止扫描。
扫描位置和已找到的图片会保存，下次在首页点击“加载扫描历史”即可从停止处继续。</source>
        <translation>The scan has not finished; closing the program stops it.
The scan position and the pictures found are saved: next time, press &quot;Load history&quot; on the first page to continue from where it stopped.</translation>
    </message>
</context>
<context>
    <name>MergeWidegt</name>
    <message>
        <source>合并</source>
        <translation>Merge</translation>
    </message>
    <message>
        <source>关闭并清空合并列表</source>
        <translation>Close and empty the merge list</translation>
    </message>
    <message>
        <source>按列表显示的顺序把片段合并成一个文件</source>
        <translation>Join the fragments into one file, in the order the list shows</translation>
    </message>
    <message>
        <source>把左侧表格中的片段拖到这里；Delete 移除，Alt+↑/↓ 调整顺序，右键有菜单</source>
        <translation>Drag fragments here from the table on the left; Delete removes, Alt+Up/Down moves, right-click for a menu</translation>
    </message>
    <message>
        <source>提示 </source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>合并列表是空的：先把左侧表格中的片段拖到这里，再按“合并”。</source>
        <translation>The merge list is empty: first drag fragments here from the table on the left, then press &quot;Merge&quot;.</translation>
    </message>
    <message>
        <source>合并 — </source>
        <translation>Merge — </translation>
    </message>
    <message>
        <source>%1 个片段已在列表中，又添加了一次</source>
        <translation>%1 fragment(s) already in the list, added again</translation>
    </message>
</context>
<context>
    <name>ProgressDialog</name>
    <message>
        <source>正在导出...</source>
        <translation>Exporting...</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>已导出 %1 个文件到 %2</source>
        <translation>%1 file(s) exported to %2</translation>
    </message>
    <message>
        <source>已把 %1 个片段合并成 %2</source>
        <translation>%1 fragment(s) merged into %2</translation>
    </message>
    <message>
        <source>没有写出合并文件 %1</source>
        <translation>The merged file %1 was not written</translation>
    </message>
    <message>
        <source>%1 个以新名字保存在原有文件旁边（如 %2）</source>
        <translation>%1 saved under a new name beside the existing file (such as %2)</translation>
    </message>
    <message>
        <source>跳过了 %1 个已有同名文件的片段</source>
        <translation>%1 fragment(s) skipped because a file of that name exists</translation>
    </message>
    <message>
        <source>%1 个同名文件内容不同，未被替换（如 %2）</source>
        <translation>%1 existing file(s) of the same name differ and were not replaced (such as %2)</translation>
    </message>
    <message>
        <source>%1 个片段未能完整导出</source>
        <translation>%1 fragment(s) could not be exported whole</translation>
    </message>
    <message>
        <source>%1 个原始文件已损坏：共 %2 个无法读取的扇区以零写出（如 %3 的第 %4-%5 字节）</source>
        <translation>%1 raw file(s) damaged: %2 unreadable sector(s) written as zeros (e.g. bytes %4-%5 of %3)</translation>
    </message>
    <message>
        <source>，未写完的文件已删除，原有文件未被改动</source>
        <translation>; the unfinished files were removed and existing files left unchanged</translation>
    </message>
    <message>
        <source>导出已按要求停止</source>
        <translation>The export was stopped as asked</translation>
    </message>
    <message>
        <source>。
</source>
        <translation>.
</translation>
    </message>
    <message>
        <source>。</source>
        <translation>.</translation>
    </message>
    <message>
        <source>导出失败：扫描历史无法读取，没有写出任何文件。</source>
        <translation>Export failed: the scan history cannot be read; no file was written.</translation>
    </message>
    <message>
        <source>提示 </source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>打开文件夹</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>另有 %1 个片段与其他片段同属一个原始文件，已随该文件导出</source>
        <translation>%1 more fragment(s) lie in a raw file written for another fragment and came with it</translation>
    </message>
    <message>
        <source>%1 个片段没有完整的原始文件，未导出（可改为导出图片或片段）</source>
        <translation>%1 fragment(s) have no whole raw file and were not exported (export them as pictures or fragments instead)</translation>
    </message>
    <message>
        <source>跳过了 %1 个已有同名文件的原始文件</source>
        <translation>%1 raw file(s) skipped because a file of that name exists</translation>
    </message>
    <message>
        <source>%1 个原始文件未能完整导出</source>
        <translation>%1 raw file(s) could not be exported whole</translation>
    </message>
    <message>
        <source>其中 %1 个原始文件由存储卡上断开的几段拼合而成，已验证完整</source>
        <translation>%1 of them pieced together from parts the card no longer links, and verified whole</translation>
    </message>
</context>
<context>
    <name>ScanUi</name>
    <message>
        <source>扫描中...</source>
        <translation>Scanning...</translation>
    </message>
    <message>
        <source>添加样本</source>
        <translation>Add sample</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>合并列表</source>
        <translation>Merge list</translation>
    </message>
    <message>
        <source>打开合并面板：把左侧表格中的片段拖进去，按显示顺序合并成一个文件</source>
        <translation>Open the merge panel: drag fragments from the table on the left into it to join them, in the order shown, into one file</translation>
    </message>
    <message>
        <source>从停止处继续扫描</source>
        <translation>Continue the scan from where it stopped</translation>
    </message>
    <message>
        <source>继续扫描</source>
        <translation>Continue the scan</translation>
    </message>
    <message>
        <source>暂停扫描</source>
        <translation>Pause the scan</translation>
    </message>
    <message>
        <source>停止扫描：位置会保存，之后可以继续</source>
        <translation>Stop the scan: the position is saved and the scan can continue later</translation>
    </message>
    <message>
        <source>返回首页</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>拖动以调整表格和预览的宽度</source>
        <translation>Drag to share the width between the table and the preview</translation>
    </message>
    <message>
        <source>没有要进行的扫描</source>
        <translation>No scan to run</translation>
    </message>
    <message>
        <source>扫描中...  已找到 %1 张</source>
        <translation>Scanning...  %1 found</translation>
    </message>
    <message>
        <source>已暂停  已找到 %1 张</source>
        <translation>Paused  %1 found</translation>
    </message>
    <message>
        <source>正在停止，完成后返回首页...  已找到 %1 张</source>
        <translation>Stopping, then home...  %1 found</translation>
    </message>
    <message>
        <source>正在停止...  已找到 %1 张</source>
        <translation>Stopping...  %1 found</translation>
    </message>
    <message>
        <source>扫描完成  找到 %1 张</source>
        <translation>Finished  %1 found</translation>
    </message>
    <message>
        <source>扫描完成  没有找到图片</source>
        <translation>Finished  no pictures found</translation>
    </message>
    <message>
        <source>%1  剩余 %2</source>
        <translation>%1  %2 left</translation>
    </message>
    <message>
        <source>已用时 %1</source>
        <translation>%1 so far</translation>
    </message>
    <message>
        <source>用时 %1  平均 %2</source>
        <translation>took %1  average %2</translation>
    </message>
    <message>
        <source>没有找到图片。

可以试试：选择整个磁盘而不只是其中一个分区；扫描存储卡的镜像文件；或在首页用“加载扫描历史”打开上一次扫描的结果。</source>
        <translation>No pictures were found.

You can try: selecting the whole disk instead of one of its partitions; scanning an image of the memory card; or opening the results of the previous scan with &quot;Load history&quot; on the first page.</translation>
    </message>
    <message>
        <source>扫描已停止，还没有找到图片。

按右上角的 ▶ 从停止处继续扫描。</source>
        <translation>The scan was stopped before finding any picture.

Press ▶ at the top right to continue from where it stopped.</translation>
    </message>
    <message>
        <source>提示 </source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>请在导入样本后进行扫描</source>
        <translation>Please import a sample before scanning</translation>
    </message>
    <message>
        <source>无法读取片段 %1 的来源：磁盘或镜像文件已被移除或改动，不能预览。</source>
        <translation>The source of fragment %1 cannot be read: the disk or image file was removed or changed, so it cannot be previewed.</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source> 等</source>
        <translation> and more</translation>
    </message>
    <message>
        <source>替换</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>跳过</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>保留两者</source>
        <translation>Keep both</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请先在表格中选中要导出的图片（按住 Ctrl 或 Shift 可以选多张）。</source>
        <translation>First select the pictures to export in the table (hold Ctrl or Shift to select several).</translation>
    </message>
    <message>
        <source>请选择保存路径</source>
        <translation>Choose where to save</translation>
    </message>
    <message>
        <source>导出为</source>
        <translation>Export as</translation>
    </message>
    <message>
        <source>导出原始文件：所选片段没有完整的原始文件</source>
        <translation>Export raw files: none of the selected fragments has a whole raw file</translation>
    </message>
    <message>
        <source>请先在表格中选择片段</source>
        <translation>Select fragments in the table first</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>ARW 文件 (*.ARW)</source>
        <translation>ARW files (*.ARW)</translation>
    </message>
    <message>
        <source>合并</source>
        <translation>Merge</translation>
    </message>
    <message>
        <source>%1 已经存在。内容相同的直接算作已保存；内容不同的怎么处理？</source>
        <translation>%1 exists already. An identical file counts as saved; what should happen if it differs?</translation>
    </message>
    <message>
        <source>请先结束导出或合并导出！</source>
        <translation>Please let the export or merge finish first!</translation>
    </message>
    <message>
        <source>返回首页会停止扫描。已找到的结果和扫描位置保存在扫描历史中，之后可以用“加载扫描历史”继续。确认返回？</source>
        <translation>Going home stops the scan. The finds and the position are kept in the scan history, and &quot;Load history&quot; continues later. Go home?</translation>
    </message>
    <message>
        <source>返回首页？扫描结果保存在扫描历史中，之后可以用“加载扫描历史”重新打开。</source>
        <translation>Go home? The results stay in the scan history; &quot;Load history&quot; opens them again later.</translation>
    </message>
    <message>
        <source>扫描历史无法写入，扫描已停止：
%1

此前保存的结果都保留着。排除原因后，请返回首页并加载扫描历史继续扫描。</source>
        <translation>The scan history cannot be written, so the scan has stopped:
%1

Everything saved before is kept. Once the cause is removed, go back to the first page and press &quot;Load history&quot; to continue the scan.</translation>
    </message>
    <message>
        <source>%1 个扇区无法读取</source>
        <translation>%1 sector(s) unreadable</translation>
    </message>
    <message>
        <source>指明新位置...</source>
        <translation>Point to new location...</translation>
    </message>
    <message>
        <source>稍后继续</source>
        <translation>Continue later</translation>
    </message>
    <message>
        <source>%1 现在在哪里？</source>
        <translation>Where is %1 now?</translation>
    </message>
    <message>
        <source>把选中的片段原样导出到一个文件夹，每个片段一个文件（000012.ARW）：
图片和它后面的数据，原始文件软件打不开。
要能打开的图片或原始文件，请用旁边的“导出为”。</source>
        <translation>Export the selected fragments as found into a folder, one file each (000012.ARW):
the picture and the data after it, which raw converters cannot open.
For pictures or raw files that open, use &quot;Export as&quot; beside it.</translation>
    </message>
    <message>
        <source>已停止，可以从此处继续  已找到 %1 张</source>
        <translation>Stopped, can continue from here  %1 found</translation>
    </message>
    <message>
        <source>文件夹中已有 %1 个同名文件，其中 %2 个内容不同（%3%4）。
内容相同的直接算作已导出；内容不同的怎么处理？</source>
        <translation>The folder already holds %1 file(s) of the same name; %2 of them differ (%3%4).
Identical ones count as exported; what should happen to those that differ?</translation>
    </message>
    <message>
        <source>选择导出方式：
图片（.jpg）：任何看图软件都能打开；
原始文件（-raw.ARW）：完整的相机原始文件，原始文件软件能打开；
片段（.ARW）：找到的原样数据，原始文件软件打不开</source>
        <translation>Choose how to export:
pictures (.jpg): every picture viewer opens them;
raw files (-raw.ARW): the camera&apos;s whole raw files, which raw converters open;
fragments (.ARW): the data as found, which raw converters cannot open</translation>
    </message>
    <message>
        <source>导出图片（.jpg）  —  任何看图软件都能打开</source>
        <translation>Export pictures (.jpg)  —  every picture viewer opens them</translation>
    </message>
    <message>
        <source>每张图片正好写到它的结束标记为止</source>
        <translation>Each picture is written exactly up to its end marker</translation>
    </message>
    <message>
        <source>导出原始文件（.ARW）  —  完整的相机原始文件，原始文件软件能打开</source>
        <translation>Export raw files (.ARW)  —  the camera&apos;s whole raw files, which raw converters open</translation>
    </message>
    <message>
        <source>写出图片所在的整个相机原始文件（000012-raw.ARW）</source>
        <translation>Writes the whole camera raw file the picture lies in (000012-raw.ARW)</translation>
    </message>
    <message>
        <source>导出片段（.ARW）  —  找到的原样数据，原始文件软件打不开</source>
        <translation>Export fragments (.ARW)  —  the data as found, which raw converters cannot open</translation>
    </message>
    <message>
        <source>与“导出”相同：图片和它后面的数据，按找到时的样子写出</source>
        <translation>The same as &quot;Export&quot;: the picture and the data after it, written as found</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>合并列表已清空。</source>
        <translation>The merge list has been emptied.</translation>
    </message>
    <message>
        <source>簇链断开、与其他文件交叉或超出分区</source>
        <translation>its cluster chain is cut, crosses another file or leaves the volume</translation>
    </message>
    <message>
        <source>文件太大，无法验证</source>
        <translation>too large to be checked</translation>
    </message>
    <message>
        <source>存储卡上有读不出的部分</source>
        <translation>part of it cannot be read from the card</translation>
    </message>
    <message>
        <source>内容已被其他数据覆盖</source>
        <translation>its contents were overwritten by other data</translation>
    </message>
    <message>
        <source>内容不完整或部分被覆盖</source>
        <translation>its contents are incomplete or partly overwritten</translation>
    </message>
    <message>
        <source>无法读取扫描记录：%1</source>
        <translation>The scan history cannot be read: %1</translation>
    </message>
    <message>
        <source>正在读取并验证存储卡上的文件…</source>
        <translation>Reading and checking the files on the card…</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>已把 %1 个文件按原文件夹、原文件名和时间写到 %2。</source>
        <translation>%1 files were written to %2 under their card folders, names and times.</translation>
    </message>
    <message>
        <source>
导出已停止，其余文件没有写出。</source>
        <translation>
The export was stopped; the other files were not written.</translation>
    </message>
    <message>
        <source>
%1 个文件没有写出：目标文件夹里已有内容不同的同名文件。</source>
        <translation>
%1 files were not written: the folder already holds files of the same name with other contents.</translation>
    </message>
    <message>
        <source>
%1 个文件写出失败：%2</source>
        <translation>
%1 files could not be written: %2</translation>
    </message>
    <message>
        <source>

%1 个图片文件无法证明内容完整，没有写出（这些照片的数据仍可按片段导出）：</source>
        <translation>

%1 picture files could not be proved whole and were not written (their pictures can still be exported as finds):</translation>
    </message>
    <message>
        <source>导出存储卡上的文件</source>
        <translation>Export the card&apos;s files</translation>
    </message>
    <message>
        <source>导出存储卡上的原文件（原文件名和时间）…</source>
        <translation>Export the card&apos;s own files (names and times)…</translation>
    </message>
    <message>
        <source>读取存储卡的文件系统（包括已删除的文件），逐个验证内容，
把验证完整的 ARW 和 JPG 文件按原文件夹、原文件名和时间写出；
内容不对的文件不会写出，并说明原因</source>
        <translation>Reads the card&apos;s file system (deleted files included), checks each file&apos;s contents,
and writes the ARW and JPG files proved whole under their card folders, names and times;
files with wrong contents are not written, and the reason is shown</translation>
    </message>
    <message>
        <source>导出 %1 个原始文件（.ARW，来自所选 %2 个片段中的 %3 个）</source>
        <translation>Export %1 raw file(s) (.ARW, from %3 of the %2 selected fragments)</translation>
    </message>
    <message>
        <source>导出 %1 个原始文件（.ARW，来自所选的 %2 个片段）</source>
        <translation>Export %1 raw file(s) (.ARW, from the %2 selected fragments)</translation>
    </message>
    <message>
        <source>%1 个片段 · %2 张照片 · %3 个完整原始文件</source>
        <translation>%1 finds · %2 photos · %3 whole raw files</translation>
    </message>
    <message>
        <source>每张照片一行</source>
        <translation>One row per photo</translation>
    </message>
    <message>
        <source>隐藏损坏的片段</source>
        <translation>Hide damaged finds</translation>
    </message>
    <message>
        <source>不列出图片已损坏的片段（状态为“损坏”）。
原始文件里的缩略图即使照片已丢失也仍会列出：它可能是这张照片仅剩的部分。</source>
        <translation>Leaves out the finds whose picture is damaged (state &quot;damaged&quot;).
A raw file&apos;s thumbnail is still listed even when its photo is lost: it may be all that is left of that photo.</translation>
    </message>
    <message>
        <source> · 已隐藏 %1 个损坏的片段</source>
        <translation> · %1 damaged finds hidden</translation>
    </message>
    <message>
        <source>每张照片只列一行：列出原始文件里找到的最好的一张图（全尺寸 JPEG，其次预览图，其次缩略图），不再单独列出同一照片较小的图。
取消勾选即列出所有片段。</source>
        <translation>List each photo once: only the best picture found in its raw file (the full-size JPEG, else the preview, else the thumbnail); the smaller pictures of the same photo are not listed on their own.
Untick to list every find.</translation>
    </message>
    <message>
        <source>

%1 个原始文件已写出，但未经检查：其原始数据的编码本程序尚不能解码。</source>
        <translation>

Raw files written without a check, since this program cannot decode their raw data's coding yet: %1</translation>
    </message>
</context>
<context>
    <name>SelectUi</name>
    <message>
        <source>提示 </source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Velmora索尼ARW图片恢复软件</source>
        <translation>Velmora Sony ARW Recovery</translation>
    </message>
    <message>
        <source>选择磁盘</source>
        <translation>Select disk</translation>
    </message>
    <message>
        <source>选择文件</source>
        <translation>Select files</translation>
    </message>
    <message>
        <source>加载扫描历史</source>
        <translation>Load history</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>使用手册</source>
        <translation>User manual</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>剩余空间</source>
        <translation>Free space</translation>
    </message>
    <message>
        <source>没有找到可以读取的磁盘。

读取磁盘需要管理员权限：
请以管理员（root）身份运行本程序，
或者把当前用户加入 disk 组，重新登录后再试。

也可以点击“选择文件”，扫描磁盘镜像文件。</source>
        <translation>No disk that can be read was found.

Reading disks needs administrator rights:
run this program as administrator (root),
or add your user to the disk group and log in again.

You can also press &quot;Select files&quot; to scan disk image files.</translation>
    </message>
    <message>
        <source>还没有扫描历史：请先用“选择磁盘”或“选择文件”开始一次扫描。</source>
        <translation>There is no scan history yet: start a scan with &quot;Select disk&quot; or &quot;Select files&quot; first.</translation>
    </message>
    <message>
        <source>没有找到使用手册。
它应当位于：
%1</source>
        <translation>The user manual was not found.
It should be at:
%1</translation>
    </message>
    <message>
        <source>无法打开使用手册，请用浏览器打开这个文件：
%1</source>
        <translation>The user manual could not be opened; open this file in a web browser:
%1</translation>
    </message>
    <message>
        <source>工作文件夹 %1 正被另一个程序使用（%2）。

扫描历史未作任何改动。</source>
        <translation>The working folder %1 is in use by another program (%2).

The scan history was not changed.</translation>
    </message>
    <message>
        <source>无法建立新的扫描历史：
%1</source>
        <translation>A new scan history cannot be created:
%1</translation>
    </message>
    <message>
        <source>尺寸（像素）</source>
        <comment>disk size</comment>
        <translation>Size</translation>
    </message>
    <message>
        <source>软件版本：V%1</source>
        <translation>Version: V%1</translation>
    </message>
    <message>
        <source>没有找到磁盘。

请插入存储卡或读卡器，
然后再点击“选择磁盘”。

也可以点击“选择文件”，扫描磁盘镜像文件。</source>
        <translation>No disk was found.

Please insert a memory card or card reader,
then press &quot;Select disk&quot; again.

You can also press &quot;Select files&quot; to scan disk image files.</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
</context>
<context>
    <name>TitleBg</name>
    <message>
        <source>Velmora索尼ARW图片恢复软件</source>
        <translation>Velmora Sony ARW Recovery</translation>
    </message>
    <message>
        <source>最小化</source>
        <translation>Minimise</translation>
    </message>
    <message>
        <source>最大化</source>
        <translation>Maximise</translation>
    </message>
    <message>
        <source>还原</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>关闭程序</source>
        <translation>Close the program</translation>
    </message>
    <message>
        <source>提示 </source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>是否关闭程序?</source>
        <translation>Close the program?</translation>
    </message>
</context>
</TS>
