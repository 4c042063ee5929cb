"""Every text key the pages and the native code look up is in both language
files, and the files themselves are sound: well formed, one entry per id, no
empty text, and no Chinese in the English file.

Keys are read from the sources as they are written there:
  pages    data-t="key", data-tp="key" (placeholder), data-tt="key" (title),
           Q.t('key', ...) and the helper's own t('key', ...);
  native   a lookup call (getText, getTextUtf8, getTextGb, findText, uiText,
           languageText) with the key as a literal, and any key literal
           followed by a default text in Chinese, as the tables of keys and
           defaults (menus, buttons, reminder types) write them.
"""
import os
import re
import unittest
import xml.etree.ElementTree as ET

SOURCE = os.environ.get("QUORVEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LANGUAGES = ("zh-CN", "en-US")

CJK = re.compile(r"[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")
KEY = r"[A-Za-z][A-Za-z0-9_]*"
PAGE_KEY = re.compile(r"""data-t[pt]?="(%s)"|(?:\bQ\.|(?<![\w$.]))t\(\s*['"](%s)['"]""" % (KEY, KEY))
NATIVE_CALL = re.compile(r'\b(?:getText|getTextUtf8|getTextGb|findText|uiText|languageText)\(\s*"(%s)"' % KEY)
# A key literal and the literal after it, overlapping, so that in
# {"minbtn", "min", "最小化"} the pair ("min", "最小化") is seen too.
NATIVE_PAIR = re.compile(r'(?<![\w"])(?="(%s)"\s*,\s*(?:u8|u|U|L)?"((?:[^"\\\n]|\\.)*)")' % KEY)


def page_keys(text):
    return {m.group(1) or m.group(2) for m in PAGE_KEY.finditer(text)}


def native_keys(text):
    keys = set(NATIVE_CALL.findall(text))
    keys.update(key for key, default in NATIVE_PAIR.findall(text) if CJK.search(default))
    return keys


def sources(folders, endings):
    for folder in folders:
        for root, _, files in os.walk(os.path.join(SOURCE, folder)):
            for name in sorted(files):
                if name.endswith(endings):
                    path = os.path.join(root, name)
                    with open(path, encoding="utf-8") as f:
                        yield os.path.relpath(path, SOURCE), f.read()


def used_keys():
    """Key -> the first source file that uses it."""
    used = {}
    for path, text in sources(["vantle"], (".html", ".js")):
        for key in page_keys(text):
            used.setdefault(key, path)
    for path, text in sources(["src", "apps"], (".cpp", ".h")):
        for key in native_keys(text):
            used.setdefault(key, path)
    return used


def language_file(language):
    """The entries of a language file as a list of (id, value), in file order."""
    root = ET.parse(os.path.join(SOURCE, "language", language + ".xml")).getroot()
    return [(n.get("id"), n.get("value")) for n in root if n.tag == "Text"]


class Scanner(unittest.TestCase):
    """The key reader sees the forms the sources use, and nothing else."""

    def test_page_forms(self):
        cases = [
            ('<span data-t="login">登 录</span>', {"login"}),
            ('<input data-tp="userNameHint" placeholder="用户名">', {"userNameHint"}),
            ('<button data-tt="close" title="关闭">', {"close"}),
            ("Q.t('connectFail', '连接服务器失败')", {"connectFail"}),
            ('function t(key, fallback) {} t("saved", "已保存")', {"saved"}),
            ("var key = Q.params.get('key');", set()),
            ("list.sort(); format('x')", set()),
            ('<div data-tab="org">', set()),
        ]
        for text, keys in cases:
            self.assertEqual(page_keys(text), keys, text)

    def test_native_forms(self):
        cases = [
            ('LanguageTable::instance().getText("webTitle", "OAQuorvel")', {"webTitle"}),
            ('uiText(internal ? "x" : "y")', set()),
            ('uiText("msg", "Ravlet")', {"msg"}),
            ('msgctx::languageText("you", "您")', {"you"}),
            ('{"minbtn", "min", "最小化", &QWidget::showMinimized},', {"min"}),
            ('{"0", "systemRemind", "您有新的系统提醒", "meeting.png"},', {"systemRemind"}),
            ('QLOG_INFO("start %_", "name");', set()),
            ('u"猪头",   u"ok",   u"耶",   u"good",', set()),
            ('v["msg"] = "截图失败";', set()),
        ]
        for text, keys in cases:
            self.assertEqual(native_keys(text), keys, text)


class LanguageFiles(unittest.TestCase):
    def test_every_used_key_is_in_both_files(self):
        used = used_keys()
        self.assertGreater(len(used), 100, "the sources were not found under " + SOURCE)
        for language in LANGUAGES:
            ids = {key for key, _ in language_file(language)}
            missing = sorted("%s (%s)" % (key, used[key]) for key in used if key not in ids)
            self.assertEqual(missing, [], "keys missing from %s.xml" % language)

    def test_each_file_gives_every_id_once_with_a_text(self):
        for language in LANGUAGES:
            entries = language_file(language)
            ids = [key for key, _ in entries]
            self.assertEqual(sorted({k for k in ids if ids.count(k) > 1}), [], language + ": ids given twice")
            self.assertEqual([k for k, v in entries if not k or not v], [], language + ": entries without id or text")

    def test_both_files_give_the_same_ids(self):
        zh, en = ({key for key, _ in language_file(language)} for language in LANGUAGES)
        self.assertEqual(sorted(zh - en), [], "only in zh-CN.xml")
        self.assertEqual(sorted(en - zh), [], "only in en-US.xml")

    def test_the_english_file_has_no_chinese(self):
        chinese = ["%s=%s" % (k, v) for k, v in language_file("en-US") if CJK.search(v)]
        self.assertEqual(chinese, [])

    def test_placeholders_match_between_the_files(self):
        zh = dict(language_file("zh-CN"))
        for key, value in language_file("en-US"):
            marks = sorted(re.findall(r"%(?:\d|d|s)", value))
            self.assertEqual(marks, sorted(re.findall(r"%(?:\d|d|s)", zh.get(key, value))), key)


if __name__ == "__main__":
    unittest.main()
