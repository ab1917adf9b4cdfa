/*
 * Holds the wording of the hover help as plain constants and turns it once into a lookup table.
 * Each entry joins a key to an English and a Japanese paragraph; the first request converts the
 * UTF-8 bytes into strings, joins the two paragraphs with a blank line and stores them under the
 * key. Later requests get the same table. HoverHelp looks its texts up here, and HelpPopup relies
 * on the first line break to tell the two languages apart.
 */
#include "editor/HelpTexts.h"

namespace
{
// One row of the source table. It holds bare pointers to string literals, which live as long as
// the program, so nothing has to be freed and the array needs no code to run before it can be
// read. That matters because the lookup table may be built at whatever moment it is first asked
// for.
struct HelpEntry
{
    // Must match, letter for letter and in the same case, the key that the caller looks up.
    // HoverHelp skips a key it cannot find, so after a misspelling the control simply shows no
    // help. Keep it plain ASCII: it is turned into a juce::String without the UTF-8 wrapper that
    // the two paragraphs get.
    const char* key;
    // Must not contain a line break. HelpPopup treats everything after the first one as the
    // Japanese part, so a break inside this paragraph would give the rest of the English the
    // Japanese face as its first choice. Characters beyond ASCII, such as the plus-minus sign or a
    // dash, are allowed, and each is set in whichever of the two faces has it.
    const char* english;  // UTF-8
    // Needs no spaces or hand-made line breaks: HelpPopup measures the characters and puts breaks
    // in where the width is reached. Latin words inside this paragraph are broken only after a
    // space or next to a Japanese character.
    const char* japanese; // UTF-8
};

// The order of the rows has no effect on lookup, but keys must be unique: the table keeps the
// first row of a key and ignores later ones. Neighbouring literals are joined by the compiler with
// nothing between them, so in English a space has to stand at one side of each seam; the Japanese
// is cut anywhere. The literals must reach the program as UTF-8, which the compiler's source and
// execution character sets have to allow. There is no length limit, since the bubble's height is
// measured from the text, but a longer text makes a taller bubble.
const HelpEntry helpEntries[] {
    { "inputTrim",
      "Adjusts the input level within ±24 dB. Nominal input: +4 dBu = -18 dBFS. Knob color changes with signal "
      "level. The reference level can be configured in the settings menu.",
      "プラグインへの入力レベルを ±24 dB の範囲で調整します。公称入力レベルは +4 dBu = -18dBFS です。信号レ"
      "ベルに応じてノブの色が変化します。リファレンスレベルは設定メニューで変更できます。" },
    { "outputTrim",
      "Adjusts the output level within ±24 dB. Knob color changes with signal level.",
      "プラグインの出力レベルを ±24 dB の範囲で調整します。信号レベルに応じてノブの色が変化します。" },
    { "rmsMeter",
      "RMS meter displaying input and output levels simultaneously. Use for gain staging. The reference level "
      "can be configured in the settings menu.",
      "RMS メーター。入力と出力レベルを同時に表示します。ゲインステージングに使用してください。リファレンス"
      "レベルは設定メニューで変更できます。" },
    { "peakMeter",
      "Sample-accurate peak meter.",
      "サンプル精度のピークメーターです。" },
    { "tubeDrive",
      "Models the dynamic behavior of a vacuum tube line amplifier. At higher settings, the tube's compression "
      "may noticeably decrease the perceived level. Adjust with Output Trim or use the AUTO LEVEL button.",
      "真空管ラインアンプの動的挙動を再現します。特に真空管のコンプレッション動作が強く作用する設定では聴感"
      "上のレベルが下がる傾向にあります。OUTPUT で信号レベルを調整してください。AUTO LEVEL ボタンが有効的で"
      "す。" },
    { "transTolerance",
      "Models the dynamic behavior of an output transformer. The perceived level may change subtly, so adjust "
      "with Output Trim or use the AUTO LEVEL button after tweaking.",
      "出力トランスフォーマーの動的挙動を再現します。信号の聴感上のレベルが微細に変化するため、調整後に OUTPUT "
      "で信号レベルを調整してください。AUTO LEVEL ボタンが有効的です。" },
    { "lowShelfGain",
      "Reproduces the low-shelf EQ measured from the hardware unit. The cutoff frequency shifts proportionally "
      "with the gain amount.",
      "ハードウェアから測定したロー・シェルフ EQ を再現します。さらにデザイナーが Gain に応じてカットオフ周"
      "波数がシフトする設計を採用しました。" },
    { "highShelfGain",
      "Reproduces the high-shelf EQ measured from the hardware unit. The cutoff frequency shifts proportionally "
      "with the gain amount.",
      "ハードウェアから測定したハイ・シェルフ EQ を再現します。さらにデザイナーが Gain に応じてカットオフ周"
      "波数がシフトする設計を採用しました。" },
    { "analogClipTone",
      "Sets the drive amount pushing the signal into the clipper. Knob color changes with gain reduction amount. "
      "When calibrated with Compensate Gain, additional headroom is created before the clipper threshold, allowing "
      "more drive to be applied.",
      "信号をクリッパーに押し込むドライブ量を設定します。ノブの色はゲインリダクション量に応じて変化します。"
      "Compensate Gain でキャリブレーションを行うと、クリッパー閾値までのヘッドルームが確保され、より多くの"
      "ドライブを加えることができます。" },
    { "hpfResonance",
      "Adjusts the Q of the transformer-derived high-pass filter. This HPF also functions as a DC blocker and "
      "is recommended to be left ON at all times.",
      "トランスフォーマー由来のハイパスフィルターの Q を調整します。この HPF は事実上の DC ブロッカーとして"
      "も機能するため、常時 ON を推奨します。" },
    { "lpfResonance",
      "Adjusts the Q of a mastering-grade ADC converter's high-frequency roll-off filter. Recommended to keep "
      "ON, as the plugin's processing can cause high-frequency phase disturbances.",
      "マスタリンググレード ADC コンバーターの高域ロールオフフィルターの Q を調整します。プラグインの性質上"
      "、高域の位相乱れが発生する場合があるため、常時 ON を推奨します。" },
    { "lowShelfPreTrans",
      "Moves the low shelf EQ before the transformer stage (between Tube and Trans). Default position: after "
      "Trans.",
      "ロー・シェルフ EQ をトランスフォーマーの前段（Tube と Trans の間）に移動します。デフォルト位置: Trans "
      "の後段。" },
    { "highShelfPreTrans",
      "Moves the high shelf EQ before the transformer stage (between Tube and Trans). Default position: after "
      "Trans.",
      "ハイ・シェルフ EQ をトランスフォーマーの前段（Tube と Trans の間）に移動します。デフォルト位置: Trans "
      "の後段。" },
    { "hpfTight",
      "Switches HPF frequency between 5.0 Hz and 5.47 Hz. This HPF also functions as a DC blocker, so keeping "
      "it ON is recommended.",
      "HPF の周波数を 5.0 Hz と 5.47 Hz で切り替えます。この HPF は事実上の DC ブロッカーとしても機能するた"
      "め、常時 ON を推奨します。" },
    { "transPattern",
      "Switches between Transformer Pattern A and Pattern B. Each pattern has a different characteristic captured "
      "from the hardware.",
      "トランスフォーマーのパターン A と B を切り替えます。各パターンはハードウェアから計測した異なる特性を"
      "持ちます。" },
    { "clipperPos",
      "Switches the clipper position. Pre (default): Clipper before HPF. Post: HPF before Clipper (Post HPF "
      "also functions as a DC cut for the clipper).",
      "クリッパーの位置を切り替えます。Pre（デフォルト）: クリッパーが HPF の前。Post: HPF がクリッパーの前"
      "（Post: HPF はクリッパーのための DC カットとしても機能します。）。" },
    { "analogExpansionMS",
      "Switches Analog Expansion between L/R mode and M/S mode. L/R: enhances stereo channel separation. M/S: "
      "naturally widens the stereo image.",
      "アナログ・エクスパンションの L/R モードと M/S モードを切り替えます。L/R: ステレオのセパレーション感が"
      "強くなります。M/S: ステレオイメージが自然に拡張されます。" },
    { "lpfScale",
      "Selects the LPF cutoff frequency. Maximum frequency varies by sample rate (18.98 kHz at 48 kHz, 37.95 "
      "kHz at 96 kHz, 75.90 kHz at 192 kHz). Recommended to keep ON to suppress high-frequency phase disturbances "
      "caused by the plugin's processing.",
      "LPF のカットオフ周波数を選択します。利用可能な周波数はサンプルレートに応じて最大値が変化します（48 kHz "
      "時: 18.98 kHz、96 kHz 時: 37.95 kHz、192 kHz 時: 75.90 kHz）プラグインの処理に起因する高域の位相乱れ"
      "を抑制するため、常時 ON を推奨します。" },
    { "analogExpansion",
      "Reproduces analog L/R channel variation. Automatically scales with input level—quiet signals stay matched, "
      "loud signals diverge. The knob sets the maximum expansion amount.",
      "アナログ回路の L/R チャンネル間の個体差を再現します。入力レベルに連動して自動スケーリングされ、小音量"
      "時は L/R が一致し、大音量時に差が顕著になります。ノブは最大展開量を設定します。" },
    { "amplitudeLfo",
      "Reproduces the subtle wow fluctuation characteristic of analog equipment.",
      "アナログ機器特有の微細な揺らぎを再現します。" },
    { "hysteresis",
      "Enhances the low-frequency response from transformer core hysteresis.",
      "トランスフォーマーのコアヒステリシスによる低域レスポンスを増強します。" },
    { "hysteresisBloom",
      "Adjusts the hysteresis low-frequency modulation depth. Useful when you notice low-end muddiness or masking.",
      "ヒステリシスの低域変調の深さを調整します。低域の濁りやマスキングを感じた際の調整に使用します。" },
    { "analogClipChar",
      "Morphs the clipper character from soft saturation to hard clipping.",
      "クリッパーのキャラクターをソフトサチュレーションからハードクリッピングへ変化させます。" },
    { "clipSymmetry",
      "Adjusts the positive/negative asymmetry of the clipper. Increasing this enhances even-order harmonics "
      "(H2, H4).",
      "クリッパーの正負非対称性を調整します。上げると偶数次倍音（H2, H4）が増加します。" },
    { "clipCharOverlay",
      "Real-time harmonic analysis (H2–H5) of the clipper output. Shows the harmonic balance at the current "
      "Character and Symmetry settings.",
      "クリッパー出力のリアルタイム高調波分析（H2–H5）。現在の Character と Symmetry 設定での高調波バランス"
      "を表示します。" },
    { "eqResponse",
      "Displays the composite frequency response of Low Shelf, High Shelf, LPF, and HPF filters.",
      "ロー・シェルフ、ハイ・シェルフ、LPF、HPF フィルターの合成周波数特性を表示します。" },
    { "masterBypass",
      "Bypasses the entire plugin processing chain. The input signal passes through unprocessed.",
      "プラグイン全体の処理をバイパスします。入力信号がそのまま出力されます。" },
    { "bypassLinked",
      "Bypasses all sections with Link enabled. Useful for A/B comparison of multiple parameters at once.",
      "Link が有効なセクションを一括バイパスします。複数パラメータの ON/OFF を同時に比較する際に便利です。" },
    { "invertPolarity",
      "Inverts the polarity (phase) of the input signal. This plugin includes processing that breaks signal "
      "symmetry, so inverting polarity may noticeably change the tonal character.",
      "入力信号の極性（位相）を反転します。このプラグインは信号の対称性を崩す処理を含むため、極性を反転する"
      "だけで音質が変化する場合があります。" },
    { "undo",
      "Undoes the last parameter change.",
      "直前のパラメータ変更を元に戻します。" },
    { "redo",
      "Redoes the last undone parameter change.",
      "取り消したパラメータ変更をやり直します。" },
    { "factoryPreset",
      "Selects a factory or user preset. Overwriting 'User Default.orvp' sets the startup preset for future "
      "sessions.",
      "ファクトリーまたはユーザープリセットを選択します。'User Default.orvp' を上書き保存すると、次回起動時"
      "以降のデフォルト設定になります。" },
    { "presetAB",
      "Switches between Preset A and Preset B for instant comparison.",
      "プリセット A と B を切り替えて即座に比較できます。" },
    { "presetCopy",
      "Copies the active preset to the other slot (A→B or B→A). Useful for creating a variation from the current "
      "settings.",
      "現在のプリセットをもう一方のスロットにコピーします（A→B または B→A）。現在の設定からバリエーションを"
      "作成する際に便利です。" },
    { "presetSave",
      "Saves the current settings to a preset file. Overwriting 'User Default.orvp' sets the startup preset "
      "for future sessions.",
      "現在の設定をプリセットファイルに保存します。'User Default.orvp' を上書き保存すると、次回起動時以降の"
      "デフォルト設定になります。" },
    { "presetLoad",
      "Loads settings from a preset file (.orvp).",
      "プリセットファイル（.orvp）から設定を読み込みます。" },
    { "gpuProcessing",
      "GPU — runs the Hybrid modelling on the GPU through Vulkan compute instead of on the CPU, so large sessions "
      "leave more CPU for everything else. In testing (Beta): it requires a discrete GPU with a Vulkan driver; "
      "integrated GPUs and software (CPU) Vulkan devices are not used. It has no effect in Standard or the "
      "Professional modes, which always use the CPU. It adds latency, which the DAW compensates automatically "
      "— use the CPU for tracking and the GPU for mixing. If the GPU cannot keep up (very small buffers or "
      "high sample rates), the plugin falls back to the CPU on its own and the button turns orange — press "
      "it again to retry the GPU.",
      "GPU — Hybrid のモデリングを CPU ではなく GPU で、Vulkan コンピュートにより処理します。大きなセッショ"
      "ンで CPU に余裕を残せます。テスト中 (Beta) です。Vulkan ドライバーのある独立 GPU が必要で、内蔵 GPU "
      "やソフトウェア（CPU）の Vulkan デバイスは使いません。Standard と Professional 系では効きません（常に"
      " CPU で処理します）。レイテンシが増えますが DAW が自動で補正します。録音時は CPU、ミックス時は GPU を"
      "お使いください。GPU が間に合わない場合（極端に小さいバッファや高いサンプルレート）は自動で CPU に戻り"
      "、ボタンが橙色になります。もう一度押すと GPU を試し直します。" },
    { "modelMode",
      "Switches the processing model. Standard: lowest CPU (waveshaper). Hybrid: medium CPU (neural network "
      "block processing). Professional: high CPU (real-time inference).",
      "処理モデルを切り替えます。Standard: 最低 CPU（ウェーブシェイパー）。Hybrid: 中 CPU（ニューラルネット"
      "ワークブロック処理）。Professional: 高 CPU（リアルタイム推論）。" },
    { "oversample",
      "Sets the oversampling rate (1x / 2x / 4x). Higher values reduce aliasing at the cost of increased CPU "
      "and latency.",
      "オーバーサンプリング率を設定します（1x / 2x / 4x）。高い値ほどエイリアシングが低減されますが、CPU 負"
      "荷とレイテンシーが増加します。" },
    { "hystSubLPF",
      "Applies a low-pass filter to the hysteresis processed signal. Off: no filtering. 2-Pole (blue): gentle "
      "roll-off. 4-Pole (red): steep roll-off.",
      "ヒステリシスの処理信号にローパスフィルターを適用します。Off: フィルターなし。2-Pole（青）: 緩やかなロ"
      "ールオフ。4-Pole（赤）: 急峻なロールオフ。" },
    { "settings",
      "Opens the settings menu: About, Window Size, Reference Level, Secret Mode, Edit While Bypassed, Value "
      "Edit, Clipper Bias Mode, Bounce Quality, Manual.",
      "設定メニューを開きます: About、ウィンドウサイズ、リファレンスレベル、シークレットモード、バイパス中編"
      "集、値エディット、クリッパーバイアスモード、バウンス品質、マニュアル。" },
    { "helpToggle",
      "Toggles the help overlay. When enabled, hovering over any control displays a description.",
      "ヘルプオーバーレイの表示を切り替えます。有効時、各コントロールにマウスを合わせると説明が表示されます"
      "。" },
    { "home",
      "Opens the Orvelle product page in your default web browser.",
      "デフォルトのウェブブラウザで Orvelle の製品ページを開きます。" },
    { "compensateGain",
      "Auto-compensates input level to the reference level using a 3-second RMS measurement. The reference "
      "level can be configured in the settings menu.",
      "3 秒間の RMS 測定で入力レベルをリファレンスレベルに自動補正します。リファレンスレベルは設定メニューで"
      "変更できます。" },
    { "loudnessMatch",
      "Performs a 3-second K-weighted loudness measurement and auto-adjusts Output Trim to match the input "
      "level.",
      "3 秒間の K 特性ラウドネス測定を行い、入力レベルに合わせて Output Trim を自動調整します。" },
    { "unityMode",
      "Automatically compensates Output Trim when Input Trim is changed, maintaining unity gain.",
      "Input Trim の変更に連動して Output Trim を自動補正し、ユニティゲインを維持します。" },
    { "clipPostOutput",
      "Routes the signal through the clipper after Output Trim (OUT > CLIP). Useful for final-stage clipping "
      "in mastering workflows. Note: this analog-style clipper can overshoot, so it is not suitable for true-peak "
      "limiting in mastering. AUTO LEVEL is not available while OUT > CLIP is enabled.",
      "信号を Output Trim の後にクリッパーへ通します（OUT > CLIP）。マスタリングワークフローでの最終段クリッ"
      "ピングに有用です。ただし、アナログライククリッパー設計のため、オーバーシュートを起こすのでマスタリン"
      "グなどの最終段としてのトゥルーピーク制御用途には完全に不向きなため、非推奨です。OUT > CLIP が有効な時"
      "に AUTO LEVEL は利用できません。" },
    { "deltaMonitor",
      "Monitors only the difference (delta) between the dry and wet signals. AUTO LEVEL is not available while "
      "monitoring in Delta mode. Effects whose delta cannot be correctly computed due to DSP structure are "
      "automatically bypassed.",
      "ドライ信号とウェット信号の差分（デルタ）のみをモニターします。Δ Delta モード視聴中に AUTO LEVEL は利"
      "用できません。DSP 処理の構造上、補正しても正しい差分を聴くことができないエフェクトは自動的にバイパス"
      "されます。" },
    { "cpu",
      "Shows real-time CPU usage. The bar color changes with load level (blue → yellow → red). If the selected "
      "mode causes high CPU load, noise may occur during real-time playback. In that case, try offline rendering.",
      "リアルタイムの CPU 使用率を表示します。バーの色は負荷レベルに応じて変化します（青 → 黄 → 赤）。モード"
      "選択によって高負荷であればリアルタイム再生時にノイズを発します。この場合はオフラインレンダリングを利"
      "用してみて下さい。" },
    { "footerCeiling",
      "Shows the clipper ceiling level (-24 to 0 dB). Click and drag to adjust.",
      "クリッパーの Ceiling レベル（-24〜0 dB）を表示します。クリック＆ドラッグで調整できます。" },
    { "footerGR",
      "Shows the clipper gain reduction amount. The bar color changes with reduction level (blue → yellow → "
      "red).",
      "クリッパーのゲインリダクション量を表示します。バーの色はリダクション量に応じて変化します（青 → 黄 → "
      "赤）。" },
    { "footerDryWet",
      "Adjusts the dry/wet mix ratio. When not at 100% wet, effects that cannot be correctly represented with "
      "partial dry/wet are automatically bypassed. The Delta feature cannot be used at the same time.",
      "原音とエフェクト音のミックスバランスを調整します。100% WET 以外の場合、DSP 処理の構造上、Dry/Wet を利"
      "用することで正しく表現できなくなるエフェクトは自動的にバイパスされます。また Delta 機能は同時に利用で"
      "きません。" },
};
} // namespace

// Hands out a reference to the single table, not a copy, so a lookup costs one hash and the
// reference stays valid until static objects are destroyed at exit. Being const, it offers no
// operator[]; callers use find and compare with end, which also keeps a missing key from being
// inserted as an empty text.
const std::unordered_map<juce::String, juce::String>& helpTextTable()
{
    // The lambda is called right here, so the table is filled inside the initialisation of the
    // static. C++ runs that once and makes other threads wait for it, so none can see a
    // half-filled table, and the table can be const although it is filled in a loop.
    static const auto table = []
    {
        std::unordered_map<juce::String, juce::String> texts;

        // The wrapper tells juce::String to decode the bytes as UTF-8; given a plain char pointer
        // it expects ASCII, and the Japanese would be garbled. For "peakMeter" the stored text is
        // "Sample-accurate peak meter.", two line breaks and the Japanese sentence. The left
        // operand is a juce::String already, so the + joins strings and does no pointer
        // arithmetic. emplace leaves an existing entry alone, which is why the first of two equal
        // keys wins.
        for (const auto& entry : helpEntries)
            texts.emplace (entry.key, juce::String (juce::CharPointer_UTF8 (entry.english)) + "\n\n"
                                          + juce::String (juce::CharPointer_UTF8 (entry.japanese)));

        return texts;
    }();

    return table;
}
