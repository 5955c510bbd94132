// What changed in each release of the application and of the built-in firmware, in English and
// Japanese, shown once after an update and beside firmware offers.
export const release_notes = {
  app: {
    '0.1.12': { en: ['Presets can be renamed from the presets bar'], ja: ['プリセットバーからプリセット名を変更できます'] },
    '0.1.13': { en: ['Faster writes to the device'], ja: ['本体への書き込みが速くなりました'] },
    '0.1.14': { en: ['Key lights follow incoming MIDI'], ja: ['キーのライトが受信したMIDIに追従します'] },
    '0.1.15': { en: ['OSC messages per control'], ja: ['コントロールごとのOSCメッセージ'] },
    '0.1.16': { en: ['Fixes for the calibration view'], ja: ['キャリブレーション画面の修正'] },
    '1.0.0': { en: ['First stable release', 'Write to every connected device at once'], ja: ['最初の安定版', '接続中のすべての本体へ一度に書き込み'] },
    '1.1.0': { en: ['Light formulas with a live preview'], ja: ['ライブプレビュー付きのライト数式'] },
    '1.2.0': { en: ['Starting points for new presets', 'Copy and paste controls'], ja: ['新しいプリセットのひな形', 'コントロールのコピーと貼り付け'] },
    '1.2.1': { en: ['Keyboard shortcuts can be recorded'], ja: ['キーボードショートカットを記録できます'] },
    '1.2.2': { en: ['Clearer messages when a write fails'], ja: ['書き込み失敗時のメッセージを分かりやすくしました'] },
    '1.2.3': { en: ['Firmware updates from the Device page', 'Licenses are listed under About'], ja: ['デバイスページからファームウェアを更新', 'ライセンスを「About」に掲載'] },
  },
  firmware: {
    '1.4.1': { en: ['Smoother pickup on the faders', 'Live preview of presets before writing'], ja: ['フェーダーのピックアップがなめらかに', '書き込み前のプリセットのライブプレビュー'] },
  },
};

export function notes_of(kind, version) {
  return release_notes[kind]?.[version] ?? null;
}
