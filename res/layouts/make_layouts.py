#!/usr/bin/env python3
"""Writes the window layouts (main window and prompt dialog per language).

The translated layouts are the English one with their own texts and a few
widths and offsets changed to fit them; the Russian ones keep the older
design (small caption buttons, flat colour buttons). Run it again after a
change and keep the XML files it writes:

    python3 res/layouts/make_layouts.py [output-folder]
"""
import os
import sys
from xml.sax.saxutils import quoteattr

LICENSE_URL = "https://www.plovex.example.com/license"
LICENSE_URL_JA = "https://www.plovex.example.com/ja/license"
WINDOW_STYLE = "2248146944"  # pop-up, clip children and siblings

# Caption colours of the big buttons and of the dialog buttons.
BIG_BUTTON = dict(textcolor="235,223,255", hovercolor="255,255,255", downcolor="235,223,255",
                  discolor="154,114,234")
DIALOG_BUTTON = dict(textcolor="212,213,215", hovercolor="255,255,255", downcolor="210,222,238",
                     discolor="120,116,140")
# Flat buttons of the older design: drawn from these colours, no picture.
FLAT_PRIMARY = dict(bgnormalborder="124,77,255", bgnormalbrush="124,77,255", bghoverborder="152,112,255",
                    bghoverbrush="152,112,255", bgdownbrush="92,48,224", bgdownborder="92,48,224")
FLAT_SECONDARY = dict(bgnormalborder="110,96,180", bgnormalbrush="46,38,96", bghoverborder="150,130,230",
                      bghoverbrush="62,52,124", bgdownbrush="36,30,80", bgdownborder="110,96,180")
LINK = dict(linkcolor="153,153,153", hovercolor="255,255,255", visitedcolor="153,153,153")


class E:
    """One element: tag, attributes in writing order, children."""

    def __init__(self, tag, attrs=None, children=None, **kw):
        self.tag = tag
        self.attrs = list((attrs or {}).items()) + list(kw.items())
        self.children = children or []

    def write(self, out, depth):
        pad = "  " * depth
        attrs = "".join(" %s=%s" % (k, quoteattr(str(v))) for k, v in self.attrs if v is not None)
        if not self.children:
            out.append("%s<%s%s/>" % (pad, self.tag, attrs))
            return
        out.append("%s<%s%s>" % (pad, self.tag, attrs))
        for child in self.children:
            child.write(out, depth + 1)
        out.append("%s</%s>" % (pad, self.tag))


def merge(*dicts, **kw):
    result = {}
    for d in dicts:
        result.update(d)
    result.update(kw)
    return result


def document(root):
    out = ['<?xml version="1.0" encoding="utf-8"?>']
    root.write(out, 0)
    return "\n".join(out) + "\n"


# ---- texts ------------------------------------------------------------------
MAIN_TEXTS = {
    "zh": dict(install="立即安裝", checkbox="接受", openurl="《用户服务协议》", userinstall="自定义安装",
               patherror="所选目录无法安装，请选择其他目录", installdir="浏览", downing="正在全力下载安装包，请稍等！~",
               installing="安装中……请稍候（如遇问题请关闭杀毒后再试）", usenow="安装完成", version="Plovex "),
    "en": dict(install="Install", checkbox="", openurl="I have read and accept the Plovex License Agreement",
               userinstall="Custom",
               patherror="Plovex cannot be installed in this location. Please choose another folder. ",
               installdir="Browse", downing="Downloading...Please wait!",
               installing="Installing, please wait (in case of any problem during installation, please turn "
                          "off your antivirus software and try again)",
               usenow="Start", version="Plovex "),
    "kr": dict(install="바로설치", checkbox="", openurl="《서비스계약》동의", userinstall="사용자지정",
               patherror="해당 경로에 설치할 수 없습니다. 다른 경로를 선택해주십시오.", installdir="변경",
               downing="Downloading...Please wait!",
               installing="설치중입니다. 이슈가 있으면 보안프로그램 닫고 재시도해보십시오.", usenow="시작", version="Plovex "),
    "jp": dict(install="インストール", checkbox="", openurl="Plovexのライセンス契約を読み、同意しました",
               userinstall="カスタム", patherror="他の場所を選択してください。", installdir="参照",
               downing="インストールファイルのダウンロード中です、少々お待ちください！",
               installing="インストール中です。しばらくお待ちください（インストール中に問題が発生した場合は、"
                          "アンチウイルスソフトウェアをオフにしてから、再度お試しください）",
               usenow="開始", version="Plovex "),
    "vn": dict(install="Cài đặt", checkbox="", openurl="Tôi đã đọc và đồng ý Thỏa thuận giấy phép Plovex",
               userinstall="Tùy chỉnh", patherror="Chọn vị trí khác!", installdir="Duyệt",
               downing="Downloading...Please wait!",
               installing="Đang cài đặt, vui lòng đợi (trong trường hợp có bất kỳ vấn đề nào trong quá trình "
                          "cài đặt, hãy tắt phần mềm diệt virus của bạn và thử lại)",
               usenow="Khởi động", version="Plovex "),
    "tw": dict(install="立即安裝", checkbox="接受", openurl="《用戶服務協議》", userinstall="自定義安裝",
               patherror="所選目錄無法安裝，請選擇其他目錄", installdir="選擇路徑", downing="正在全力下载安装包，请稍等！~",
               installing="安裝中……請稍候（如遇問題請關閉防毒後再試）", usenow="安装完成", version="Plovex "),
    "id": dict(install="Instal", checkbox="", openurl="Saya telah membaca dan menerima Perjanjian Lisensi Plovex",
               userinstall="Khusus", patherror="Pilih lokasi lain!", installdir="Jelajahi",
               downing="Downloading...Please wait!",
               installing="Menginstal, harap tunggu (jika ada masalah selama instalasi, harap matikan perangkat "
                          "lunak antivirus Anda dan coba lagi)",
               usenow="Mulai", version="Plovex "),
    "th": dict(install="ติดตั้ง", checkbox="", openurl="ฉันได้อ่านข้อตกลงอนุญาตใช้สิทธิของ Plovex แล้ว",
               userinstall="ปรับแต่ง", patherror="เลือกตำแหน่งอื่น!", installdir="ค้นหา",
               downing="Downloading...Please wait!",
               installing="กำลังติดตั้ง โปรดรอ (หากมีปัญหาใด ๆ เกิดขึ้นระหว่างการติดตั้ง "
                          "โปรดปิดซอฟต์แวร์แอนตี้ไวรัสและลองอีกครั้ง)",
               usenow="เริ่ม", version="Plovex "),
    "ru": dict(install="Install", checkbox="", openurl="I have read and accept the Zel License Agreement",
               userinstall="Custom", savedata="Install with previous data",
               patherror="ZelPlayer cannot be installed in this location. Please choose another folder. ",
               installdir="Browse", shortcut="Desktop shortcut", easymenu="Add to taskbar",
               autorun="Open at start up", downing="Downloading...Please wait!",
               installing="Installing, please wait (in case of any problem during installation, please turn "
                          "off your antivirus software and try again)",
               qq="Feedback", usenow="Start", multi="Import backed up data", version="Plovex "),
}

PROMPT_TEXTS = {
    "zh": dict(remind="提醒", tip1="确定退出安裝？", ok="确定", cancal="取消", quit="確定", later="稍后再说",
               reboot="立即重启"),
    "en": dict(remind="Reminder", tip1="Exit the installation?", ok="Yes", cancal="No", quit="OK",
               later="Later", reboot="Restart"),
    "kr": dict(remind="알림", tip1="종료하시겠습니까?", ok="확인", cancal="취소", quit="확인", later="잠시뒤",
               reboot="바로 재부팅"),
    "jp": dict(remind="ご注意", tip1="終了してもよろしいですか?", ok="はい", cancal="No", quit="OK",
               later="後でやる", reboot="今すぐ再起動"),
    "vn": dict(remind="Nhắc nhở", tip1="Bạn có chắc là bạn muốn thoát hay không?", ok="Có", cancal="Không",
               quit="Có", later="Later", reboot="Restart"),
    "tw": dict(remind="提醒", tip1="您確定要退出安裝嗎？", ok="確定", cancal="取消", quit="確定", later="稍後再說",
               reboot="立即重啟"),
    "id": dict(remind="Peringatan", tip1="Yakin keluar dari proses instalasi?", ok="Yes", cancal="Tidak",
               quit="OK", later="Later", reboot="Restart"),
    "th": dict(remind="การแจ้งเตือน", tip1="คุณแน่ใจว่าต้องการออกหรือไม่?", ok="ใช่", cancal="ไม่ใช่",
               quit="ตกลง", later="Later", reboot="Restart"),
    "ru": dict(remind="Напоминание", tip1="Выйти?", ok="Да", cancal="Нет", backup="Резервное копирование",
               goon="Продолжить",
               tip2="Ваш компьютер не поддерживает данный эмулятор. Установка будет прекращена.", quit="OK",
               later="Потом", reboot="Перезагрузить сейчас"),
}

# What the caption buttons and the folder field say when hovered; screen
# readers take them as their names.
TIPS = {
    "zh": dict(close="关闭", minimize="最小化", folder="安装文件夹"),
    "en": dict(close="Close", minimize="Minimize", folder="Installation folder"),
    "kr": dict(close="닫기", minimize="최소화", folder="설치 폴더"),
    "jp": dict(close="閉じる", minimize="最小化", folder="インストール先フォルダー"),
    "vn": dict(close="Đóng", minimize="Thu nhỏ", folder="Thư mục cài đặt"),
    "tw": dict(close="關閉", minimize="最小化", folder="安裝資料夾"),
    "id": dict(close="Tutup", minimize="Perkecil", folder="Folder instalasi"),
    "th": dict(close="ปิด", minimize="ย่อเล็กสุด", folder="โฟลเดอร์ติดตั้ง"),
    "ru": dict(close="Закрыть", minimize="Свернуть", folder="Папка установки"),
}

# Resource names (files are named after them).
NAMES = {
    "zh": ("UIMAINWINDOW", "UICANNOTDOWN"), "en": ("ENGUIMAINWINDOW", "ENGUICANNOTDOWN"),
    "kr": ("KRUIMAINWINDOW", "KRUICANNOTDOWN"), "jp": ("JPUIMAINWINDOW", "JPUICANNOTDOWN"),
    "vn": ("VNUIMAINWINDOW", "VNUICANNOTDOWN"), "ru": ("RUUIMAINWINDOW", "RUUICANNOTDOWN"),
    "th": ("THUIMAINWINDOW", "THUICANNOTDOWN"), "id": ("IDUIMAINWINDOW", "IDUICANNOTDOWN"),
    "tw": ("TWUIMAINWINDOW", "TWUICANNOTDOWN"),
}

# Per-language fitting of the agreement row: link width, its font, and the
# width and right offset of the "custom" link (right-aligned).
FIT = {
    "zh": dict(link_w=120, link_font=None, custom_w=120, custom_right=153, patherror_w=440),
    "tw": dict(link_w=120, link_font=None, custom_w=120, custom_right=153, patherror_w=440),
    "en": dict(link_w=400, link_font=None, custom_w=80, custom_right=113, patherror_w=530),
    "kr": dict(link_w=170, link_font=None, custom_w=100, custom_right=133, patherror_w=520),
    "jp": dict(link_w=420, link_font=None, custom_w=80, custom_right=113, patherror_w=440),
    "vn": dict(link_w=420, link_font=None, custom_w=90, custom_right=123, patherror_w=440),
    "id": dict(link_w=450, link_font=None, custom_w=80, custom_right=113, patherror_w=440),
    "th": dict(link_w=380, link_font=None, custom_w=100, custom_right=133, patherror_w=440),
}


# ---- main window ----------------------------------------------------------------
def agreement_row(t, fit, top, suffix, url, flat=False):
    """Check box, agreement link, custom/fold link and its arrow."""
    link_attrs = merge(LINK, url=url)
    if fit["link_font"]:
        link_attrs[fit["link_font"]] = "1"
    arrow_image = "INSTALL_ARROWDOWN" if suffix == "" else "INSTALL_ARROWUP"
    fold_id = "id_userinstall" if suffix == "" else "id_userfold"
    arrow_id = "id_btn_arrowdown" if suffix == "" else "id_btn_arrowup"
    return [
        E("checkbox", dict(id="id_checkbox" + suffix, title=t["checkbox"], left=16, top=top, width=50, height=24,
                           image="CHECKBOX", textcolor="189,189,190")),
        E("link", merge(dict(id="id_openurl" + suffix, title=t["openurl"], left=66, top=top, width=fit["link_w"],
                             height=24), link_attrs)),
        E("link", merge(dict(id=fold_id, title=t["userinstall"], left=fit["custom_right"], top=top,
                             width=fit["custom_w"], height=24, xAlignment="right"), LINK,
                        textAlignment="Right")),
        # Says what the link beside it says: a reader names it so.
        E("button", dict(id=arrow_id, left=34, top=top + 4, width=16, height=16, xAlignment="right",
                         image=arrow_image, tip=t["userinstall"])),
    ]


def big_button(control_id, text, flat, **geometry):
    attrs = dict(id=control_id, title=text)
    attrs.update(geometry)
    if flat:
        attrs.update(FLAT_PRIMARY)
    else:
        attrs["image"] = "DLG_BTN_INSTALL"
    attrs.update(bigfont="1", hdelta="1")
    attrs.update(BIG_BUTTON)
    return E("button", attrs)


def main_window(lang):
    t = MAIN_TEXTS[lang]
    base = lang == "zh"
    russian = lang == "ru"
    fit = FIT.get(lang, FIT["en"])
    url = LICENSE_URL_JA if lang == "jp" else LICENSE_URL
    # Panel and status positions of the base design and of the translations.
    download_top = 274 if base else 256
    status_top = 32 if base else 51
    progress_top = 16 if base else 32
    userdef_h = 254 if lang in ("zh", "en") else 280

    tips = TIPS[lang]
    caption = 32 if russian else 40
    controls = [
        E("button", dict(id="id_close", left=caption + 6, top=6, width=caption, height=caption,
                         xAlignment="right", image="RU_BTN_CLOSE" if russian else "POPDLG_BTN_CLOSE",
                         tip=tips["close"])),
        E("button", dict(id="id_btn_min", left=2 * caption + 6, top=6, width=caption, height=caption,
                         xAlignment="right", image="RU_BTN_MIN" if russian else "DLG_BTN_MIN",
                         tip=tips["minimize"])),
    ]
    if not russian:
        controls.append(E("static", dict(id="id_static_logo", left=16, top=6, width=40, height=40,
                                         background="APPLOGO")))
    controls.append(E("static", dict(id="id_static_version", title=t["version"], left=16 if russian else 55,
                                     top=6, width=170, height=caption, color="255,255,255",
                                     textAlignment="Left", titlefount="1")))

    main_panel = [big_button("id_install", t["install"], russian, xAlignment="center", top=32, width=304,
                             height=40)]
    if russian:
        main_panel.append(E("checkbox", dict(id="id_checkbox_savedata", title=t["savedata"], left=16, top=80,
                                             width=300, height=20, image="CHECKBOX", textcolor="189,189,190")))
    main_panel += agreement_row(t, fit, 104, "", url)
    controls.append(E("panel", dict(id="id_panel_main", left=6, top=262, width=640, height=144,
                                    xStretch="fill"), main_panel))

    edit_attrs = dict(id="id_edit_installpath", left=96, top=104, width=328, height=32, textcolor="204,204,204",
                      hovertext="204,204,204", downtext="255,255,255", checkpath="1",
                      backcolor="45,41,85", bordercolor="96,84,160", tip=tips["folder"])
    if russian:
        edit_attrs.update(bgnormalborder="96,84,160", bgnormalbrush="45,41,85", bghoverborder="140,124,220",
                          bghoverbrush="50,45,94", bgdownbrush="45,41,85", bgdownborder="176,150,255")
    else:
        edit_attrs["image"] = "DLG_INPUT"
    browse = dict(id="id_btn_installdir", title=t["installdir"], left=440, top=104, width=96, height=32,
                  hdelta="2")
    browse.update(FLAT_SECONDARY if russian else dict(image="DLG_BTN_NORMAL"))
    browse.update(DIALOG_BUTTON)
    userdef = [
        big_button("id_install_custom", t["install"], russian, xAlignment="center", top=32, width=304, height=40),
        E("layedit", edit_attrs),
        E("static", dict(id="id_static_patherror", title=t["patherror"], left=96, top=80,
                         width=fit["patherror_w"], height=22, color="255,0,0", textAlignment="Left")),
        E("button", browse),
    ]
    if russian:
        for i, (cid, key) in enumerate((("id_checkbox_shortcut", "shortcut"), ("id_checkbox_easymenu", "easymenu"),
                                        ("id_checkbox_autorun", "autorun"))):
            userdef.append(E("checkbox", dict(id=cid, title=t[key], left=96 + i * 160, top=150, width=150,
                                              height=24, image="CHECKBOX", textcolor="189,189,190")))
    userdef += agreement_row(t, fit, 214, "_custom", url)
    controls.append(E("panel", dict(id="id_panel_userdef", left=6, top=262, width=640, height=userdef_h,
                                    xStretch="fill"), userdef))

    status = dict(left=17, top=status_top, width=511, height=29, textAlignment="Left")
    # The installing texts take up to three lines, left of the percentage.
    installing = dict(left=17, top=status_top, width=511, height=60, textAlignment="LeftTop")
    download = [
        E("static", merge(dict(id="id_static_downing", title=t["downing"]), status, color="212,213,215")),
        E("static", merge(dict(id="id_static_installing", title=t["installing"]), installing, color="212,213,215")),
        E("static", merge(dict(id="id_static_tryshutdown", title=t["installing"]), installing, color="255,0,0")),
    ]
    # What the download is doing, one row under the status text: size, speed
    # and time left (the flow fills them in and hides them while installing).
    figures_top = status_top + 37
    figures = dict(top=figures_top, height=24, color="189,189,190")
    download.append(E("static", merge(dict(id="id_static_downing_size", left=17, width=160,
                                           textAlignment="Left"), figures)))
    download.append(E("static", merge(dict(id="id_static_downing_speed", left=187, width=190,
                                           textAlignment="Left"), figures)))
    download.append(E("static", merge(dict(id="id_static_downing_time", left=17 + 236, width=236, xAlignment="right",
                                           textAlignment="Right"), figures)))
    if russian:
        download.append(E("static", dict(id="id_static_downladpoint_bg", left=6, top=progress_top, width=8,
                                         height=8, background="DOWNLOADPOINT")))
    download.append(E("progress", dict(id="id_progress_download", left=16, top=progress_top, width=607, height=8,
                                       progress="PROGRESS", image="LIGHTPOINT", progress_width=607,
                                       lightpointdela=-6)))
    controls.append(E("panel", dict(id="id_panel_download", left=6, top=download_top, width=640, height=144,
                                    xStretch="fill"), download))

    complete = [big_button("id_btn_usenow", t["usenow"], russian, left=174, top=32, width=304, height=40)]
    if russian:
        complete.append(E("link", merge(dict(id="id_link_multi", title=t["multi"], left=16, top=104, width=220,
                                             height=24), LINK)))
        complete.append(E("link", merge(dict(id="id_link_qq", title=t["qq"], left=116, top=104, width=100,
                                             height=24, xAlignment="right", textAlignment="Right"), LINK)))
    controls.append(E("panel", dict(id="id_panel_complete", left=6, top=262, width=640, height=144), complete))

    return E("window", dict(id="id_main_window", width=652, height=412, style=WINDOW_STYLE, style_ex="0",
                            center="1", titleHeight=246, frame="ABOUTDIALOG", frameCorner="10,10,10,10",
                            topmost="0"), controls)


# ---- prompt dialog ----------------------------------------------------------------
def prompt_window(lang):
    t = PROMPT_TEXTS[lang]
    russian = lang == "ru"
    height = 196 if russian else 244
    body_h = height - 52
    button_top = body_h - 48
    tip_h = button_top - 24  # down to the buttons: the longest messages take six lines

    def button(cid, text, left, width, primary):
        attrs = dict(id=cid, title=text, left=left, top=button_top, width=width, height=32, hdelta="2")
        if russian:
            attrs.update(FLAT_PRIMARY if primary else FLAT_SECONDARY)
        else:
            attrs["image"] = "DLG_BTN_PRIMARY" if primary else "DLG_BTN_NORMAL"
        attrs.update(DIALOG_BUTTON)
        return E("button", attrs)

    tip = dict(width=414, height=tip_h, color="224,220,240", textAlignment="LeftTop")
    # Russian texts are longer: wider buttons, shifted left.
    wide = 160 if russian else 96
    body = [
        E("static", merge(dict(id="id_static_tip1", title=t["tip1"], left=16, top=16), tip)),
        button("id_btn_ok", t["ok"], 256, 96, True),
        button("id_btn_cancal", t["cancal"], 368, 96, False),
        E("static", merge(dict(id="id_static_tip2", title=t.get("tip2", ""), left=22, top=16), tip)),
        button("id_btn_quit", t["quit"], 369, 96, True),
        button("id_btn_later", t["later"], 369 if not russian else 304, 96 if not russian else wide, False),
        button("id_btn_reboot", t["reboot"], 256 if not russian else 128, 96 if not russian else 168, True),
    ]
    if russian:
        body.append(button("id_btn_backup", t["backup"], 168, 190, False))
        body.append(button("id_btn_goon", t["goon"], 366, 100, True))
    controls = [
        E("button", dict(id="id_btn_close", left=46, top=6, width=40, height=40, xAlignment="right",
                         image="POPDLG_BTN_CLOSE", tip=TIPS[lang]["close"])),
    ]
    if russian:
        controls.append(E("static", dict(id="id_static_logo", left=16, top=14, width=24, height=24,
                                         background="POPLOGO")))
    controls.append(E("static", dict(id="id_static_remind", title=t["remind"], left=48 if russian else 22, top=14,
                                     width=200 if russian else 100, height=24, color="250,250,250",
                                     msgboxtitlefont="1")))
    controls.append(E("panel", dict(id="id_panel_quit", left=6, top=46, width=478, height=body_h,
                                    xStretch="fill", border="1", backcolor="22,17,66", bordercolor="22,17,66"),
                      body))
    return E("window", dict(id="id_prompt_window", width=492, height=height, style=WINDOW_STYLE, style_ex="0",
                            center="1", titleHeight=41, frame="ABOUTDIALOG" if russian else "POPLOG",
                            frameCorner="10,10,10,10", roundcorner="0"), controls)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for lang, (main_name, prompt_name) in sorted(NAMES.items()):
        for name, root in ((main_name, main_window(lang)), (prompt_name, prompt_window(lang))):
            with open(os.path.join(out, name + ".xml"), "w", encoding="utf-8", newline="\n") as f:
                f.write(document(root))
            print(name)


if __name__ == "__main__":
    main()
