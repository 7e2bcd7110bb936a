#!/usr/bin/env bash
# The encoder against other formats on 150-frame clips that FFmpeg makes from its own generators,
# each quantised to one palette (palettegen, paletteuse) and stored as a GIF. From the frames of
# that GIF, in the same run: our `tqm encode` at its defaults, FFmpeg's ZMBV with a single key
# frame, APNG and lossless WebP. Prints a table of bytes; the files stay in BUILD_DIR/clips.
#   bench/clips.sh BUILD_DIR [CLIP...]
set -euo pipefail
build=${1:?usage: bench/clips.sh BUILD_DIR [CLIP...]}
shift
tqm="$build/bin/tqm"
[ -x "$tqm" ] || { echo "clips.sh: $tqm is missing" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "clips.sh: ffmpeg is missing (scripts/deps.sh bench installs it)" >&2; exit 1; }
dir="$build/clips"
mkdir -p "$dir"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# A still picture to pan over and to put sprites on: one frame of the Mandelbrot generator.
ff -f lavfi -i "mandelbrot=s=800x500:start_scale=1.2:end_scale=1.2:maxiter=200" -frames:v 1 "$dir/still.png"
still="movie=$dir/still.png:loop=0,setpts=N/25/TB"
pan="$still,crop=320:200:x='40+n':y='60+n/3'"
sprites="$still,crop=320:200:x=200:y=100[bg];
  testsrc=s=40x40:r=25[a];testsrc2=s=32x24:r=25[b];
  [bg][a]overlay=x='mod(n*4,280)':y='30+20*sin(n/9)'[c];[c][b]overlay=x='250-mod(n*3,250)':y='140+15*cos(n/7)'"
declare -A clip=(
  [pan]="$pan"
  [cellauto]="cellauto=s=320x200:rule=110:random_fill_ratio=0.5:random_seed=1:scroll=1"
  [life]="life=s=256x160:seed=1:mold=10:life_color=#f0e040:death_color=#101030:mold_color=#a02020"
  [sprites]="$sprites"
  [cut]="testsrc2=s=320x200:r=25,trim=end_frame=75[t];$pan,trim=end_frame=75,setpts=PTS-STARTPTS[m];[t][m]concat=n=2:v=1"
  [testsrc2]="testsrc2=s=320x200:r=25"
  [fade]="$still,crop=320:200:x=100:y=50,fade=t=in:s=0:n=75,fade=t=out:s=100:n=50"
)
order=(pan cellauto life sprites cut testsrc2 fade)
[ $# -gt 0 ] && order=("$@")

size() { stat -c %s "$1"; }
echo
echo "| clip | TQM bytes | TQM frames not exact | ZMBV (one key) | GIF | APNG | WebP lossless | TQM / ZMBV | TQM / GIF |"
echo "|---|---|---|---|---|---|---|---|---|"
for name in "${order[@]}"; do
  gif="$dir/$name.gif"
  ff -f lavfi -i "${clip[$name]},trim=end_frame=150,format=rgb24,split[x][y];[x]palettegen=max_colors=256[p];[y][p]paletteuse" \
    -r 25 "$gif"
  summary=$("$tqm" encode "$gif" -o "$dir/$name.tqm")
  inexact=$(sed -n 's/.*not exact: \([0-9]*\) frames differ.*worst PSNR \([0-9.]*\) dB.*/\1 (worst \2 dB)/p' <<<"$summary")
  ff -i "$gif" -c:v zmbv -g 1000 "$dir/$name.avi"
  ff -i "$gif" -plays 0 -f apng "$dir/$name.apng"
  ff -i "$gif" -c:v libwebp_anim -lossless 1 -compression_level 6 -loop 0 "$dir/$name.webp"
  t=$(size "$dir/$name.tqm") z=$(size "$dir/$name.avi") g=$(size "$gif")
  echo "| $name | $t | ${inexact:-0} | $z | $g | $(size "$dir/$name.apng") | $(size "$dir/$name.webp") |" \
    "$(awk -v a="$t" -v b="$z" 'BEGIN { printf "%.2f", a / b }') | $(awk -v a="$t" -v b="$g" 'BEGIN { printf "%.2f", a / b }') |"
done
