// The five views plug in here; each is the page of one sidebar entry.
import { PageBody } from '@/components/PageBody'
import { PageHeader } from '@/components/PageHeader'
import { LicensesButton } from '@/app/LicensesDialog'

export function ContentView() {
  return (
    <>
      <PageHeader title="Content" description="Orvex content packs for your TF2 custom folder." />
      <PageBody />
    </>
  )
}

export function CustomFolderView() {
  return (
    <>
      <PageHeader title="Custom folder" description="Everything in tf/custom and tf/custom_disabled." />
      <PageBody />
    </>
  )
}

export function ServersView() {
  return (
    <>
      <PageHeader title="Servers" description="Orvex game servers and your favourites." />
      <PageBody />
    </>
  )
}

export function AccountView() {
  return (
    <>
      <PageHeader title="Account" description="Your Orvex account." />
      <PageBody />
    </>
  )
}

export function SettingsView() {
  return (
    <>
      <PageHeader title="Settings" description="Orvex Desktop preferences." />
      <PageBody>
        <LicensesButton />
      </PageBody>
    </>
  )
}
