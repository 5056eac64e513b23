#include "carving/detectors.hpp"

namespace quellmark::carving {

namespace {
Bytes pat(std::initializer_list<std::uint8_t> b) { return Bytes(b); }
}  // namespace

// Row order matters: it decides which of two candidates at one offset is tried first (AVI
// before WAV on a shared RIFF signature) and is the order of the kinds shown to the user.
const std::vector<FileType> TYPES = {
    {"jpg", "Foto JPG", pat({0xFF, 0xD8, 0xFF}), 0, det_jpg},
    {"png", "Foto PNG", pat({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}), 0, det_png},
    {"bmp", "Foto BMP", pat({0x42, 0x4D}), 0, det_bmp},
    {"gif", "Foto GIF", pat({0x47, 0x49, 0x46, 0x38}), 0, det_gif},
    {"pdf", "Dokumen PDF", pat({0x25, 0x50, 0x44, 0x46}), 0, det_pdf},
    {"docx", "Word/Office+ZIP", pat({0x50, 0x4B, 0x03, 0x04}), 0, det_zip},
    {"mp4", "Video MP4/MOV", pat({0x66, 0x74, 0x79, 0x70}), -4, det_mp4},
    {"avi", "Video AVI", pat({0x52, 0x49, 0x46, 0x46}), 0, det_avi},
    {"mkv", "Video MKV/WebM", pat({0x1A, 0x45, 0xDF, 0xA3}), 0, det_mkv},
    {"wav", "Audio WAV", pat({0x52, 0x49, 0x46, 0x46}), 0, det_wav},
};

const std::map<std::string, const FileType*> TYPE_BY_EXT = [] {
  std::map<std::string, const FileType*> m;
  for (const auto& t : TYPES) m.emplace(t.ext, &t);
  return m;
}();

const std::vector<std::pair<std::string, std::vector<std::string>>> GROUPS = {
    {"foto", {"jpg", "png", "bmp", "gif"}},
    {"video", {"mp4", "avi", "mkv"}},
    {"dokumen", {"pdf", "docx"}},
    {"audio", {"wav"}},
};

}  // namespace quellmark::carving
