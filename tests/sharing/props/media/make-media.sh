#!/bin/sh
# Makes the small real media files the reader tests check against ffprobe and exiftool.
# Run from this folder; the tools are ffmpeg, lame, flac/metaflac and ImageMagick (Debian 12).
# The committed files were made by exactly these commands; the values the tests expect are what
# ffprobe and exiftool report for them (see media_test table), within the tolerances stated there.
set -eu
F="ffmpeg -hide_banner -loglevel error -y -bitexact"

# Half a second of a 440 Hz tone, the source of the audio files.
$F -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.4" -ac 2 -c:a pcm_s16le tone.wav

# MP3, ID3v2.4 with UTF-8 frames (ffmpeg's default), 128 kbit/s CBR.
$F -i tone.wav -c:a libmp3lame -b:a 128k -metadata title="Café ♫" -metadata artist="Zoë" \
   -metadata album="Ünïcode" -metadata date=2004 id3v24.mp3
# MP3, ID3v2.3 (UTF-16 frames with a byte-order mark) written by lame, 64 kbit/s, 22050 Hz.
lame --quiet -b 64 --resample 22.05 --tv TIT2="Straße" --tv TPE1="Ünal" --tv TALB="Mañana" \
   --ty 1999 --id3v2-only --id3v2-utf16 tone.wav id3v23.mp3

# AAC in MP4 (.m4a), 48000 Hz, with tags; and the same moved into a version-1 movie header.
$F -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.5" -c:a aac -b:a 96k \
   -metadata title="Song" -metadata artist="Band" -metadata album="Record" -metadata date=2007 aac48k.m4a
python3 ./mvhd-v1.py aac48k.m4a mvhd-v1.m4a
# 3GP with AAC at 22050 Hz.
$F -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.5" -c:a aac -b:a 32k clip.3gp

# AAC in ADTS at 44100 Hz, 128 kbit/s.
$F -i tone.wav -c:a aac -b:a 128k -f adts adts.aac

# FLAC with tags and a picture block (cover art).
convert -size 8x8 xc:red cover.png
flac --silent -f -T TITLE="Cover Song" -T ARTIST="Painter" -T ALBUM="Gallery" -T DATE=2011 \
   --picture=cover.png -o picture.flac tone.wav 2>/dev/null
rm -f cover.png

# QuickTime movies: a tiny picture track with a PCM sound track, and a sound-only PCM movie.
$F -f lavfi -i "color=c=blue:size=32x24:rate=10:duration=0.3" \
   -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=0.3" \
   -c:v mjpeg -q:v 31 -c:a pcm_s16le -metadata title="Clip" -shortest movie.mov
$F -f lavfi -i "sine=frequency=440:sample_rate=11025:duration=0.25" -c:a pcm_s16le sound.mov

rm -f tone.wav
