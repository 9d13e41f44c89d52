# The benchmarks' played signal (sourced): like the floor's, a voiced tone
# with a slow envelope under noise (pure tones would make the encoder's work
# look cheaper than speech).
#   bench_voice FILE HZ SECONDS   writes a 48 kHz stereo WAV
bench_voice() {
  sox -q -n -r 48000 -c 2 -b 16 "$1.tone.wav" synth "$3" sawtooth "$2" vol 0.4 tremolo 3 100
  sox -q -n -r 48000 -c 2 -b 16 "$1.noise.wav" synth "$3" whitenoise vol 0.03
  sox -q -m "$1.tone.wav" "$1.noise.wav" "$1"
  rm -f "$1.tone.wav" "$1.noise.wav"
}

# The two played streams for SECONDS in DIR (a.wav for the speakers, b.wav for
# the microphone feed) and the paced floor's copy of them: ten seconds of
# each as raw floats, looped by it (mic.f32 from b, pc.f32 from a).
#   bench_signals DIR SECONDS
bench_signals() {
  bench_voice "$1/a.wav" 180 "$2"
  bench_voice "$1/b.wav" 220 "$2"
  sox "$1/a.wav" -t f32 "$1/pc.f32" trim 0 10
  sox "$1/b.wav" -t f32 "$1/mic.f32" trim 0 10
}
