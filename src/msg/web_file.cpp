// Attachments of the file-carrying bodies: upload to and download from the OA
// server on a pool worker. Every name from a peer or the server passes
// util::safeFileName before it meets a folder.
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/common.h"
#include "core/sys_config.h"
#include "core/ui_events.h"
#include "fs/file_url.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "http/http_client.h"
#include "msg/context.h"
#include "msg/message_body.h"
#include "msg/oa_request.h"
#include "record/kx_record_module.h"
#include "settings/url.h"
#include "util/charset.h"
#include "util/strings.h"
#include "util/time_text.h"
#include "zip/zip.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& text) { throw text; }
[[noreturn]] void fail(const std::u16string& text) { throw util::wideToUtf8(text); }

std::string narrow(const std::u16string& text) { return util::wideToUtf8(text); }

// A new empty file in the temporary folder for a Base64 picture, named by the
// current second; "" when none can be made. Two pictures of one second must
// not share a file: the name is created exclusively here and must be free in
// the session's image folder, where the file moves to, so a later picture
// never overwrites an earlier one's copy.
std::string newBase64ImageFile(const std::string& imageDir, const std::string& ext) {
  const std::string stamp = util::getLocalTimeString();
  const std::string dot = "." + util::safeFileName(ext);
  const std::string temp = UserDataPaths::getTempDir();
  for (int n = 0; n < util::kMaxUniqueTries; ++n) {
    const std::string name = stamp + (n == 0 ? std::string() : "[" + std::to_string(n) + "]") + dot;
    const std::string path = util::joinSafe(temp, name);
    FILE* file = std::fopen(path.c_str(), "wx");
    if (!file) {
      if (errno == EEXIST) continue;
      return {};
    }
    std::fclose(file);
    // Checked after the file exists: a picture moving there meanwhile had this name taken first.
    if (!util::isPathExist(util::joinSafe(imageDir, name))) return path;
    std::remove(path.c_str());
  }
  return {};
}

// The uploaded file must be a regular file the client can read: a page names
// only files the user picked or the client made, and nothing else is sent.
void checkReadable(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(fs::status(path, ec)) || !util::isPathAccessible(path)) {
    fail("not a readable file: " + util::getFileName(path));
  }
}

std::u16string uploadFile(const std::string& sessionKey, Http::HttpClient* client, const char* type,
                          const std::string& duration, const std::string& path) {
  checkReadable(path);
  Http::HttpRequest request("post", oa::url("/quorvel/interface/interface.php?ACTION=set_upload"));
  request.formFields = {{"ACTION", "set_upload"}, {"MESSAGE_TYPE", type}, {"DEST_UID", sessionKey},
                        {"DURATION", duration}};
  request.transferFile = true;
  request.filePath = util::pathToWide(path);
  TJson reply;
  switch (oa::call(*client, request, reply)) {
    case oa::Outcome::TransferFailed: fail(client->getError());
    case oa::Outcome::NotJson: fail(msgctx::languageText("dataParseFail", "上传返回数据解析失败"));
    case oa::Outcome::Refused: fail(reply.getString("msg"));
    case oa::Outcome::Ok: break;
  }
  return util::utf8ToWide(reply.getChild("data").getString("content"));
}

// The first field of the tag's block, when the block has one.
void takeFirstField(const std::u16string& content, std::u16string_view open, std::u16string_view close,
                    std::u16string& aid) {
  const std::vector<std::u16string> fields = util::splitW(util::getBetweenW(content, open, close, false), u'|', false);
  if (!fields.empty()) aid = fields.front();
}

std::string attachmentPath(const std::u16string& id, const std::u16string& name) {
  // Both values encoded, in GB18030 as the server reads them.
  return "/quorvel/im/down.php?ATTACHMENT_ID=" + util::urlEncode(util::wideToGb(id)) +
         "&ATTACHMENT_NAME=" + util::urlEncode(util::wideToGb(name));
}

// A download stops once it passes the size its message announced (with a
// little room; 0: none announced) or would leave the disk nearly full.
constexpr uint64_t kAnnouncedMargin = uint64_t{1} << 20;
constexpr uint64_t kDiskReserve = uint64_t{100} << 20;

void downloadTo(Http::HttpClient* client, const std::string& path, const std::string& target, uint64_t announced) {
  Http::HttpRequest request("get", oa::url(path));
  request.transferFile = true;
  request.filePath = util::pathToWide(target);
  request.maxFileBytes = announced == 0 ? 0 : announced + kAnnouncedMargin;
  request.keepFreeBytes = kDiskReserve;
  if (!client->execute(&request, nullptr)) fail(client->getError());
}

// Zip progress on the transfer's delegate, so a long folder shows it moving.
zip::Progress zipProgress(Http::HttpClient* client) {
  Http::IProgressDelegate* delegate = client->progressDelegate();
  if (!delegate) return nullptr;
  return [delegate](uint64_t done, uint64_t total) {
    if (total > 0) delegate->progress(static_cast<int>(done * 100 / total));
  };
}

}  // namespace

// --- file ---

std::string CMessageBodyFile::downloadPath() const { return attachmentPath(aid.empty() ? url : aid, name); }

std::u16string CMessageBodyFile::upload(const std::string& sessionKey, Http::HttpClient* client) {
  const std::u16string content = uploadFile(sessionKey, client, "2", "0", narrow(url));
  if (content.empty()) fail("upload error");
  ubbText = content;
  takeFirstField(content, u"[fm]", u"[/fm]", aid);
  return content;
}

void CMessageBodyFile::setLocal(const std::string& sessionKey, const std::u16string& path) {
  if (!path.empty()) {
    localPath = path;
    return;
  }
  const std::u16string folder = module::getSysConfigModule()->getReceivePath(sessionKey);
  localPath = util::getUniqueFileNameW(util::joinSafeW(folder, name));
}

void CMessageBodyFile::download(const std::string&, Http::HttpClient* client) {
  if (localPath.empty()) fail("no download target");
  try {
    downloadTo(client, downloadPath(), narrow(localPath), size);
  } catch (...) {
    downloadFail = true;
    throw;
  }
  isDownload = true;
  url = localPath;
}

// --- folder ---

bool CMessageBodyFolder::isUtf8Zip() const {
  const std::vector<std::u16string> pieces = util::splitW(name, u'.', true);
  return pieces.size() > 2 && pieces[pieces.size() - 2].find(u"_utf8") != std::u16string::npos;
}

void CMessageBodyFolder::setLocal(const std::string& sessionKey, const std::u16string& path) {
  if (!path.empty()) {
    localPath = path;
    return;
  }
  const std::u16string folder = module::getSysConfigModule()->getReceivePath(sessionKey);
  localPath = util::getUniqueFileNameW(util::joinSafeW(folder, showName()));
}

std::u16string CMessageBodyFolder::upload(const std::string& sessionKey, Http::HttpClient* client) {
  const std::string folder = narrow(url);
  const std::string archive = util::joinSafe(
      UserDataPaths::getTempDir(),
      util::getFileName(folder) + "." + util::getLocalTimeString() + "_utf8.KXFolderzip");
  zip::CZipModule packer(zipProgress(client), true);
  if (!packer.ZipFolder(folder, archive)) fail(msgctx::languageText("zipFolderFail", "文件夹压缩失败"));
  const std::u16string content = uploadFile(sessionKey, client, "2", "0", archive);
  ubbText = content;
  util::delFile(util::pathToWide(archive));
  return content;
}

void CMessageBodyFolder::download(const std::string&, Http::HttpClient* client) {
  if (localPath.empty()) fail("no download target");
  const std::string archive = util::joinSafe(UserDataPaths::getTempDir(), narrow(name));
  util::delFile(util::pathToWide(archive));
  downloadTo(client, downloadPath(), archive, size);
  std::string target = narrow(localPath);
  util::removeTrailingSeparator(target);
  target = util::makeUniqueFolderPath(target + "/");
  zip::CZipModule unpacker(zipProgress(client), isUtf8Zip());
  if (target.empty() || !unpacker.UnzipFolder(archive, target)) {
    fail(msgctx::languageText("unzipFileFail", "文件解压失败"));
  }
  util::delFile(util::pathToWide(archive));
  url = util::pathToWide(target);
  name = showName();
  isDownload = true;
}

// --- image ---

std::string CMessageBodyImage::downloadPath() const { return attachmentPath(aid.empty() ? url : aid, name); }

std::string CMessageBodyImage::sourcePath(const std::string& sessionKey) const {
  if (isBase64) {
    const std::string path = newBase64ImageFile(UserDataPaths::getImageSubDir(sessionKey), narrow(ext));
    return !path.empty() && util::writeBase64ImageToFile(path, narrow(url)) ? path : std::string();
  }
  return util::pathFromFileUrl(narrow(url));
}

std::string CMessageBodyImage::imagePath(const std::string& sessionKey) const {
  return util::joinSafe(UserDataPaths::getImageSubDir(sessionKey), narrow(name));
}

bool CMessageBodyImage::prepareUpload(const std::string& sessionKey) {
  const std::string source = sourcePath(sessionKey);
  if (source.empty()) return false;
  name = util::utf8ToWide(util::safeFileName(util::getFileName(source)));
  const std::string target = imagePath(sessionKey);
  if (source == target) return true;
  const std::string temp = UserDataPaths::getTempDir();
  if (!temp.empty() && source.rfind(temp, 0) == 0) {
    std::error_code ec;
    fs::rename(source, target, ec);
    return !ec;
  }
  return util::copyFile(source, target);
}

void CMessageBodyImage::storeUrl(const std::string& sessionKey) {
  // The name the file is saved under (imagePath), so the page finds it.
  url = u"INFO_QUORVELMSGDIRimage\\" + util::utf8ToWide(sessionKey) + u"\\" +
        util::utf8ToWide(util::safeFileName(narrow(name)));
}

std::u16string CMessageBodyImage::upload(const std::string& sessionKey, Http::HttpClient* client) {
  if (!prepareUpload(sessionKey)) fail(msgctx::languageText("genTmpFileFail", "生成临时文件失败"));
  const std::u16string content = uploadFile(sessionKey, client, "3", "0", imagePath(sessionKey));
  if (content.empty()) fail("upload error");
  storeUrl(sessionKey);
  isDownload = true;
  isBase64 = false;
  ubbText = content;
  takeFirstField(content, u"[im]", u"[/im]", aid);
  return content;
}

void CMessageBodyImage::download(const std::string& sessionKey, Http::HttpClient* client) {
  const std::string path = downloadPath();
  storeUrl(sessionKey);
  const std::string local = imagePath(sessionKey);
  // Present only once the file is there, so a failed download can be tried again.
  if (!util::isNonEmptyFile(local)) downloadTo(client, path, local, 0);
  isDownload = true;
}

// --- image and text, mention ---

std::u16string CMessageBodyImageText::upload(const std::string& sessionKey, Http::HttpClient* client) {
  std::u16string result;
  for (const MessageBodyPtr& part : parts) {
    if (auto* image = dynamic_cast<CMessageBodyImage*>(part.get())) {
      result += image->upload(sessionKey, client);
    } else if (auto* text = dynamic_cast<CMessageBodyText*>(part.get())) {
      result += text->text;
    }
  }
  ubbText = result;
  return result;
}

void CMessageBodyImageText::download(const std::string& sessionKey, Http::HttpClient* client) {
  for (const MessageBodyPtr& part : parts) {
    if (auto* image = dynamic_cast<CMessageBodyImage*>(part.get())) image->download(sessionKey, client);
  }
}

// --- voice ---

std::string CMessageBodyVoice::downloadPath() const { return attachmentPath(url, name); }

std::u16string CMessageBodyVoice::upload(const std::string& sessionKey, Http::HttpClient* client) {
  const std::string recording = narrow(url);
  checkReadable(recording);
  const std::string folder = UserDataPaths::getRecordSubDir(sessionKey);
  const std::string stamp = util::getLocalTimeString();
  const std::string wav = util::joinSafe(folder, stamp + ".wav");
  const std::string amr = util::joinSafe(folder, stamp + ".amr");
  if (!util::copyFile(recording, wav) || !module::getKXRecordModule()->WavToAmr(wav.c_str(), amr.c_str()))
    fail(msgctx::languageText("genTmpFileFail", "生成临时文件失败"));
  url = util::pathToWide(wav);
  isDownload = true;
  const std::u16string content = uploadFile(sessionKey, client, "4", std::to_string(dur), amr);
  if (content.empty()) fail("upload error");
  ubbText = content;
  return content;
}

void CMessageBodyVoice::download(const std::string& sessionKey, Http::HttpClient* client) {
  module::IKXRecordModule* voice = module::getKXRecordModule();
  const std::string amr = util::joinSafe(UserDataPaths::getRecordSubDir(sessionKey), narrow(name));
  if (amr.empty()) fail("no download target");
  const std::string wav = util::removeExtension(amr) + ".wav";
  if (!util::isPathExist(wav)) {
    downloadTo(client, downloadPath(), amr, 0);
    if (!voice->AmrToWav(amr.c_str(), wav.c_str())) fail(msgctx::languageText("downloadFail", "下载失败"));
  }
  url = util::pathToWide(wav);
  isDownload = true;
  // The download runs on a pool worker; the player belongs to the UI thread,
  // where a stop or another play may come at the same time.
  UiEventManager::instance().addLambda(0, false, [voice, wav] { voice->PlayWave(wav.c_str()); });
}
