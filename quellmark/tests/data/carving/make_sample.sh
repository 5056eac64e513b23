#!/bin/sh
# Builds sample.img.xz and sample_manifest.tsv: real files of every carved kind, made by
# ImageMagick, exiftool, ffmpeg, LibreOffice and zip, laid into one image between gaps of
# random bytes and zeros. Only this generator needs those tools; the tests use its output.
#
# Debian: apt-get install imagemagick libimage-exiftool-perl ffmpeg zip python3 \
#   libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
#
# The layout (gaps, offsets) follows a fixed seed in make_sample.py. The files themselves
# depend on the tool versions, and the office documents carry the time they were made, so a
# new run gives a new image; commit the image and the manifest together.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Prefer ImageMagick's own binary over any wrapper called convert earlier in PATH.
for im in magick convert-im6.q16 convert; do
  command -v "$im" >/dev/null 2>&1 && break
done
for tool in "$im" exiftool ffmpeg soffice zip python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing tool: $tool" >&2; exit 1; }
done

export TZ=UTC
cd "$work"

# ---- pictures ----
"$im" -seed 7 -size 320x240 plasma:fractal -strip -quality 85 baseline.jpg
"$im" -seed 8 -size 320x240 plasma:fractal -strip -quality 85 -interlace JPEG progressive.jpg
"$im" -seed 9 -size 400x300 plasma:fractal -strip -quality 85 exif.jpg
"$im" exif.jpg -thumbnail 160x120 -strip -quality 75 thumb.jpg
exiftool -q -overwrite_original '-ThumbnailImage<=thumb.jpg' -Make=SampleCam -Model=Fixture \
  -DateTimeOriginal='2026:01:02 03:04:05' exif.jpg
"$im" -seed 10 -size 160x120 plasma:fractal -strip -depth 8 -define png:exclude-chunks=date,time picture.png
"$im" -seed 11 -size 120x90 plasma:fractal -strip BMP3:picture.bmp
# The carver ends a GIF at the first 00 3B, so take the first seed whose picture holds none
# before its trailer.
seed=12
while :; do
  "$im" -seed "$seed" -size 160x120 plasma:fractal -strip -colors 64 picture.gif
  python3 -c 'import sys; d = open("picture.gif", "rb").read(); sys.exit(d.find(b"\0;") != len(d) - 2)' && break
  seed=$((seed + 1))
  [ "$seed" -lt 200 ] || { echo "no GIF without 00 3B" >&2; exit 1; }
done

# ---- documents ----
lo() { soffice -env:UserInstallation="file://$work/lo-profile" --headless "$@" >/dev/null 2>&1; }
cat > report.txt <<'EOF'
Laporan uji pemulihan berkas

Berkas ini dibuat untuk gambar contoh. Setiap berkas di dalam gambar harus kembali utuh,
byte demi byte, dengan ekstensi yang benar.

1. Foto
2. Video
3. Dokumen
4. Audio
EOF
printf 'jenis,jumlah,ukuran\nfoto,5,120\nvideo,5,700\ndokumen,5,60\naudio,1,24\n' > table.csv
cat > slides.fodp <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="p1"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
   <draw:text-box><text:p>Hasil pemulihan berkas</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="p2"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
   <draw:text-box><text:p>Halaman kedua</text:p></draw:text-box></draw:frame></draw:page>
 </office:presentation></office:body>
</office:document>
EOF
lo --convert-to docx report.txt
lo --convert-to pdf report.txt
lo --convert-to xlsx table.csv
lo --convert-to pptx slides.fodp
for f in report.docx report.pdf table.xlsx slides.pptx; do
  [ -s "$f" ] || { echo "LibreOffice did not write $f" >&2; exit 1; }
done
# A plain archive: one deflated and one stored entry, fixed times, no extra fields.
printf 'catatan\n' > notes.txt
touch -d '2026-01-02 03:04:05' notes.txt table.csv picture.gif
zip -q -X -9 archive.zip notes.txt table.csv
zip -q -X -0 archive.zip picture.gif

# ---- audio and video (3 s test pattern and tone; every container above 64 KiB) ----
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
av="-f lavfi -i testsrc2=size=192x144:rate=15:duration=3 -f lavfi -i sine=frequency=440:sample_rate=16000:duration=3"
# Output options: bitexact keeps encoder versions and random segment IDs out of the files.
be="-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1"
# shellcheck disable=SC2086
{
  ff $av $be -c:v libx264 -preset veryfast -qp 18 -pix_fmt yuv420p -c:a aac -b:a 48k clip.mp4
  ff $av $be -c:v mpeg4 -q:v 6 -c:a pcm_s16le -f mov clip.mov
  ff $av $be -c:v mpeg4 -q:v 6 -c:a pcm_s16le clip.avi
  ff $av $be -c:v mpeg4 -q:v 6 -c:a flac clip.mkv
  ff $av $be -c:v libvpx -crf 8 -b:v 500k -c:a libvorbis -b:a 48k clip.webm
  ff -f lavfi -i sine=frequency=660:sample_rate=8000:duration=1.5 $be -c:a pcm_s16le tone.wav
}

# name, format, expected extension, placement, description; in image order.
tab=$(printf '\t')
cat > files.tsv <<EOF
baseline.jpg${tab}jpeg-baseline${tab}jpg${tab}aligned${tab}JPEG baseline 320x240 (ImageMagick)
picture.png${tab}png${tab}png${tab}gap${tab}PNG 160x120 (ImageMagick)
clip.mp4${tab}mp4${tab}mp4${tab}gap${tab}MP4 H.264+AAC 3 s (ffmpeg)
picture.bmp${tab}bmp${tab}bmp${tab}aligned${tab}BMP 120x90 24-bit, 40-byte header (ImageMagick)
progressive.jpg${tab}jpeg-progressive${tab}jpg${tab}gap${tab}JPEG progressive 320x240 (ImageMagick)
picture.gif${tab}gif${tab}gif${tab}gap${tab}GIF 160x120 64 colours (ImageMagick)
clip.avi${tab}avi${tab}avi${tab}gap${tab}AVI MPEG-4+PCM 3 s (ffmpeg)
report.pdf${tab}pdf${tab}pdf${tab}aligned${tab}PDF from text (LibreOffice)
clip.mov${tab}mp4${tab}mp4${tab}gap${tab}MOV MPEG-4+PCM 3 s (ffmpeg)
exif.jpg${tab}jpeg-exif${tab}jpg${tab}gap${tab}JPEG 400x300 with EXIF thumbnail in APP1 (ImageMagick, exiftool)
tone.wav${tab}wav${tab}wav${tab}adjacent${tab}WAV PCM 8 kHz 1.5 s (ffmpeg)
clip.mkv${tab}mkv${tab}mkv${tab}gap${tab}Matroska MPEG-4+FLAC 3 s (ffmpeg)
clip.webm${tab}mkv${tab}webm${tab}aligned${tab}WebM VP8+Vorbis 3 s (ffmpeg)
report.docx${tab}zip${tab}docx${tab}adjacent${tab}DOCX from text (LibreOffice)
table.xlsx${tab}zip${tab}xlsx${tab}gap${tab}XLSX from CSV (LibreOffice)
slides.pptx${tab}zip${tab}pptx${tab}gap${tab}PPTX two slides (LibreOffice)
archive.zip${tab}zip${tab}zip${tab}gap${tab}ZIP deflated text and stored GIF (zip)
EOF

python3 "$here/make_sample.py" "$work" "$here"
