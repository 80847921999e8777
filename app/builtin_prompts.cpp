/*
 * Holds built-in prompt texts: 16 keys and five rows, each row giving the text of every key in one
 * language. FallbackRowForLanguage turns a language code into a row number. FallbackPromptText
 * then finds the key by linear search and returns that row's text at the same position.
 */
#include "app/builtin_prompts.h"

// A key's position is its column in every row of kFallbackRows. Adding or reordering a key means
// adding or moving the matching text at the same index in all five rows.
const wchar_t* const kFallbackKeys[kFallbackKeyCount] = {
    L"ServiceError", L"Repair",     L"DiskSpace", L"Memsize",      L"CPUtype",   L"System",
    L"Fat",          L"Filedamage", L"Graphics",  L"Resolution",   L"Installed", L"64error",
    L"Fileoccupied", L"Authority",  L"FREEDISK1", L"FREEDISK2",
};

// Row 0 is English, row 1 Chinese, row 2 Korean, row 3 Japanese and row 4 Vietnamese. The last two
// columns, FREEDISK1 and FREEDISK2, are empty in every row.
static const wchar_t* const kFallbackRows[5][kFallbackKeyCount] = {
    {
        L"Server error, please try again later!",
        L"Overwrite Install",
        L"There is not enough disk space, please free sufficient space for installation first.",
        L"Not enough physical memory available to install current configured settings",
        L"This CPU model is currently not supported, installation cannot be completed",
        L"Operating system version too old, please update before installation.",
        L"The file system of the selected destination directory is FAT32, under which the maximum size of a "
        L"single file is limited to 4G. Running under this setting may cause App Player system error. It is "
        L"suggested that you change the file format to NTFS.",
        L"Failed to uncompress the installation file. Please get the full installer from our official website "
        L"and try again.",
        L"Your graphics driver is outdated. Please update it and try again.",
        L"Please set your screen resolution to True Color (32 bit)",
        L"This install will delete all previous apps and data. To backup your data",
        L"Processor info error, restart installer please!",
        L"The previous version may still be running. Please close it and try again.",
        L"Installation failed. Please run as administrator.",
        L"",
        L"",
    },
    {
        L"服务器错误，请稍后再试！",
        L"覆盖安装",
        L"磁盘空间不足，请先释放足够的空间再进行安装。",
        L"可用物理内存不足，无法按当前配置完成安装。",
        L"暂不支持此CPU型号，无法完成安装。",
        L"操作系统版本过低，请升级系统后再安装。",
        L"所选安装目录的文件系统为FAT32，该格式下单个文件最大只能为4G，在此设置下运行可能导致模拟器系统错误。"
        L"建议将磁盘格式转换为NTFS。",
        L"安装文件解压失败，请到官方网站下载完整安装包后重试。",
        L"显卡驱动版本过旧，请更新显卡驱动后重试。",
        L"请将屏幕颜色设置为真彩色（32位）",
        L"本次安装将删除之前所有的应用和数据，请先备份您的数据。",
        L"处理器信息错误，请重新启动安装程序！",
        L"之前的版本可能仍在运行，请将其关闭后重试。",
        L"安装失败，请以管理员身份运行。",
        L"",
        L"",
    },
    {
        L"서버 오류가 발생했습니다. 잠시 후 다시 시도해 주세요!",
        L"덮어쓰기 설치",
        L"디스크 공간이 부족합니다. 설치에 필요한 공간을 먼저 확보해 주세요.",
        L"사용 가능한 물리 메모리가 부족하여 현재 설정으로 설치할 수 없습니다.",
        L"현재 이 CPU 모델은 지원되지 않아 설치를 완료할 수 없습니다.",
        L"운영 체제 버전이 너무 오래되었습니다. 업데이트한 후 설치해 주세요.",
        L"선택한 설치 경로의 파일 시스템이 FAT32입니다. FAT32에서는 단일 파일의 최대 크기가 4GB로 제한되어 "
        L"앱플레이어 시스템 오류가 발생할 수 있습니다. 파일 시스템을 NTFS로 변경하는 것을 권장합니다.",
        L"설치 파일의 압축을 풀지 못했습니다. 공식 웹사이트에서 전체 설치 프로그램을 받아 다시 시도해 주세요.",
        L"그래픽 드라이버가 오래되었습니다. 드라이버를 업데이트한 후 다시 시도해 주세요.",
        L"화면 색상을 트루 컬러(32비트)로 설정해 주세요.",
        L"이번 설치로 기존의 모든 앱과 데이터가 삭제됩니다. 데이터를 먼저 백업해 주세요.",
        L"프로세서 정보 오류입니다. 설치 프로그램을 다시 시작해 주세요!",
        L"이전 버전이 아직 실행 중일 수 있습니다. 종료한 후 다시 시도해 주세요.",
        L"설치에 실패했습니다. 관리자 권한으로 실행해 주세요.",
        L"",
        L"",
    },
    {
        L"サーバーエラーが発生しました。しばらくしてから再度お試しください。",
        L"上書きインストール",
        L"ディスクの空き容量が不足しています。インストールに必要な空き容量を確保してください。",
        L"物理メモリが不足しているため、現在の設定ではインストールできません。",
        L"このCPUモデルは現在サポートされていないため、インストールを完了できません。",
        L"オペレーティングシステムのバージョンが古すぎます。更新してからインストールしてください。",
        L"選択したインストール先のファイルシステムはFAT32です。FAT32では1つのファイルの最大サイズが4GBに"
        L"制限されるため、この設定のまま使用するとApp Playerのシステムエラーが発生する可能性があります。"
        L"ファイルシステムをNTFSに変更することをお勧めします。",
        L"インストールファイルの解凍に失敗しました。公式サイトから完全版のインストーラーを入手して、"
        L"再度お試しください。",
        L"グラフィックドライバーが古くなっています。更新してから再度お試しください。",
        L"画面の色をTrue Color（32ビット）に設定してください。",
        L"このインストールを行うと、以前のアプリとデータがすべて削除されます。事前にデータをバックアップしてください。",
        L"プロセッサ情報のエラーです。インストーラーを再起動してください。",
        L"以前のバージョンがまだ実行中の可能性があります。終了してから再度お試しください。",
        L"インストールに失敗しました。管理者として実行してください。",
        L"",
        L"",
    },
    {
        L"Lỗi máy chủ, vui lòng thử lại sau!",
        L"Cài đặt đè",
        L"Không đủ dung lượng ổ đĩa, vui lòng giải phóng đủ dung lượng trước khi cài đặt.",
        L"Không đủ bộ nhớ vật lý để cài đặt với cấu hình hiện tại.",
        L"Mẫu CPU này hiện chưa được hỗ trợ, không thể hoàn tất cài đặt.",
        L"Phiên bản hệ điều hành quá cũ, vui lòng cập nhật trước khi cài đặt.",
        L"Hệ thống tệp của thư mục cài đặt đã chọn là FAT32, với định dạng này dung lượng tối đa của một tệp "
        L"chỉ là 4G. Chạy với thiết lập này có thể gây lỗi hệ thống của App Player. Bạn nên chuyển định dạng "
        L"ổ đĩa sang NTFS.",
        L"Giải nén tệp cài đặt thất bại. Vui lòng tải bộ cài đặt đầy đủ từ trang web chính thức và thử lại.",
        L"Trình điều khiển đồ họa đã lỗi thời. Vui lòng cập nhật và thử lại.",
        L"Vui lòng đặt chế độ màu màn hình thành True Color (32 bit)",
        L"Lần cài đặt này sẽ xóa toàn bộ ứng dụng và dữ liệu trước đó. Vui lòng sao lưu dữ liệu của bạn.",
        L"Lỗi thông tin bộ xử lý, vui lòng khởi động lại trình cài đặt!",
        L"Phiên bản trước có thể vẫn đang chạy. Vui lòng đóng nó và thử lại.",
        L"Cài đặt thất bại. Vui lòng chạy với quyền quản trị viên.",
        L"",
        L"",
    },
};

std::wstring FallbackPromptText(int index, const std::wstring& key) {
  // An out-of-range index falls back to row 0, so index -1 or 7 gives the English text.
  if (index < 0 || index > 4) index = 0;
  // The comparison is exact and case-sensitive, so "diskspace" does not match "DiskSpace" and
  // gives nothing.
  for (int i = 0; i < kFallbackKeyCount; ++i)
    if (key == kFallbackKeys[i]) return kFallbackRows[index][i];
  // An unknown key gives an empty string. Callers cannot tell this apart from FREEDISK1 or
  // FREEDISK2, whose texts are empty too.
  return std::wstring();
}

// Only the codes listed below pick a non-English row. For example, code 3 gives row 3 (Japanese),
// while code 1 or any unlisted code gives row 0 (English).
int FallbackRowForLanguage(int languageCode) {
  switch (languageCode) {
    // Code 0 maps to row 1, the Chinese texts, not to row 0.
    case 0: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    default: return 0;
  }
}
