# The layers of src/ and the arrows between them: each layer may include from,
# and links against, exactly the layers listed for it. The build and the layer
# check both read this table.
set(TESS_LAYERS core params dsp effects synth engine device)
set(TESS_ARROWS_core "")
set(TESS_ARROWS_params core)
set(TESS_ARROWS_dsp params core)
set(TESS_ARROWS_effects dsp params core)
set(TESS_ARROWS_synth dsp params core)
set(TESS_ARROWS_engine synth effects dsp params core)
# Only the device shell may use the screen library stand-in.
set(TESS_ARROWS_device engine synth effects dsp params core platform)
# The stand-in itself stands apart from the engine.
set(TESS_ARROWS_platform "")
