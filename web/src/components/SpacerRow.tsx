/**
 * Holds the height of table rows that are not drawn, so the table keeps its
 * full length. One cell only: a wider span would add a column wherever the
 * table hides one on a narrow window.
 */
export function SpacerRow({ height }: { height: number }) {
  return (
    <tr aria-hidden="true" data-spacer="" style={{ height }}>
      <td className="p-0" />
    </tr>
  )
}
